#include "managers/history/sqlite_connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "managers/history/history_error.h"

namespace quorvel::managers::history {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

[[noreturn]] void fail(sqlite3* db) { throw HistoryError(sqlite3_errmsg(db)); }

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    fail(db_);
  if (stmt_ == nullptr) throw HistoryError("empty SQL statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) fail(db_);
}

void Statement::bind(int index, std::int64_t value) { check_bind(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) {
    bind(index, std::string_view(*value));
  } else {
    check_bind(sqlite3_bind_null(stmt_, index));
  }
}

void Statement::bind_bool(int index, bool value) { bind(index, std::int64_t{value ? 1 : 0}); }

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_index(std::string_view column) const {
  const int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    if (column == sqlite3_column_name(stmt_, i)) return i;
  }
  throw HistoryError(fmt::format("Invalid column name: {}", column));
}

namespace {

int expect_type(sqlite3_stmt* stmt, int index, std::string_view column, int wanted) {
  const int type = sqlite3_column_type(stmt, index);
  if (type != wanted) {
    throw HistoryError(
        fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index, column));
  }
  return type;
}

}  // namespace

std::int64_t Statement::int64(std::string_view column) const {
  const int index = column_index(column);
  expect_type(stmt_, index, column, SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, index);
}

std::int64_t Statement::first_int64() const {
  if (sqlite3_column_count(stmt_) < 1) throw HistoryError("Query returned no columns");
  expect_type(stmt_, 0, sqlite3_column_name(stmt_, 0), SQLITE_INTEGER);
  return sqlite3_column_int64(stmt_, 0);
}

bool Statement::is_null(std::string_view column) const {
  return sqlite3_column_type(stmt_, column_index(column)) == SQLITE_NULL;
}

bool Statement::boolean(std::string_view column) const { return int64(column) != 0; }

std::string Statement::text(std::string_view column) const {
  const int index = column_index(column);
  expect_type(stmt_, index, column, SQLITE_TEXT);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::nullable_text(std::string_view column) const {
  const int index = column_index(column);
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

Connection Connection::open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(db);
  if (db == nullptr) throw HistoryError(sqlite3_errstr(rc));
  if (rc != SQLITE_OK) fail(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return connection;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Statement Connection::prepare(std::string_view sql) const { return Statement(db_, sql); }

void Connection::execute(std::string_view sql) const { prepare(sql).run(); }

std::int64_t Connection::query_int64(std::string_view sql) const {
  Statement statement = prepare(sql);
  if (!statement.step()) throw HistoryError("Query returned no rows");
  return statement.first_int64();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace quorvel::managers::history
