#pragma once

// A thin RAII layer over SQLite: one connection per operation, prepared statements only, rows read
// by column name with strict types. Every failure throws HistoryError with SQLite's own message.
//
//   Connection db = Connection::open(path, 5000ms);
//   Statement s = db.prepare("SELECT id, file_name FROM transcription_history WHERE id = ?1");
//   s.bind(1, id);
//   while (s.step()) use(s.int64("id"), s.text("file_name"));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::managers::history {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1.
  void bind(int index, std::int64_t value);
  void bind(int index, std::string_view value);
  void bind(int index, const std::optional<std::string>& value);
  void bind_bool(int index, bool value);

  // True while a row is available; false when the statement is done.
  bool step();
  // Runs the statement to completion, ignoring any rows.
  void run();
  // Makes the statement ready to run again with new parameters.
  void reset();

  // The current row's columns, by name. A column whose type differs from the one asked for
  // (NULL included, except for nullable_text) throws.
  std::int64_t int64(std::string_view column) const;
  bool boolean(std::string_view column) const;
  std::string text(std::string_view column) const;
  std::optional<std::string> nullable_text(std::string_view column) const;
  bool is_null(std::string_view column) const;
  // The first column, which must be an integer.
  std::int64_t first_int64() const;

 private:
  int column_index(std::string_view column) const;
  void check_bind(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Read-write, created when missing, extended result codes, the given busy timeout.
  static Connection open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;

  Statement prepare(std::string_view sql) const;
  // Prepares and runs one statement without parameters.
  void execute(std::string_view sql) const;
  // The single integer of a one-row, one-column query such as "PRAGMA user_version".
  std::int64_t query_int64(std::string_view sql) const;

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace quorvel::managers::history
