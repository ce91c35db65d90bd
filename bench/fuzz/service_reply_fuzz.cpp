// Feeds arbitrary text to the decoders of the replies the application gets from services: the
// first byte picks the decoder ("0" the first), the rest is the reply's body. Each must give its record or
// its error (a decoder of JSON values may throw only core::json::Error), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "cloud/account_status.h"
#include "cloud/cloud_error.h"
#include "cloud/device_sign_in.h"
#include "cloud/send_cloud_request.h"
#include "core/json.h"
#include "orvana/text/llm/cleanup_reply.h"
#include "orvana/text/llm/llm_models.h"
#include "post_process/model_list.h"
#include "speech/hosted_session.h"
#include "speech/soniox_protocol.h"

namespace json = quorvel::core::json;
namespace llm = quorvel::orvana::text::llm;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void soniox_reply(std::string_view body) {
  try {
    const quorvel::speech::SonioxResponse reply = quorvel::speech::decode_soniox_reply(body);
    quorvel::speech::soniox_response_error(reply);
  } catch (const json::Error&) {
  }
}

void cleanup_reply(llm::LlmApiStyle style, std::string_view body) {
  const llm::CleanupReply reply = llm::decode_cleanup_reply(style, body);
  if (reply) check(reply.value().text.size() <= body.size());
}

template <typename T>
void cloud_reply(std::string_view body, const quorvel::cloud::ReplyDecoder<T>& decode) {
  const quorvel::cloud::CloudResult<T> reply =
      quorvel::cloud::decode_reply<T>(std::string(body), 200, decode);
  if (!reply) check(reply.error().kind == "invalid_response");
}

void cloud_error_body(std::string_view body) {
  for (int status : {400, 401, 429, 500}) {
    const quorvel::cloud::CloudError error = quorvel::cloud::read_error_body(status, body);
    check(error.status == status && !error.kind.empty());
  }
}

void model_list(std::string_view body) {
  json::Value reply;
  try {
    reply = json::parse(body);
  } catch (const json::Error&) {
    return;
  }
  llm::model_ids(reply);
  quorvel::post_process::model_names(reply);
}

const std::function<void(std::string_view)> kDecoders[] = {
    soniox_reply,
    [](std::string_view body) { cleanup_reply(llm::LlmApiStyle::OpenAiCompatible, body); },
    [](std::string_view body) { cleanup_reply(llm::LlmApiStyle::Anthropic, body); },
    [](std::string_view body) {
      cloud_reply<quorvel::cloud::AccountStatus>(body, quorvel::cloud::decode_account_status);
    },
    [](std::string_view body) {
      cloud_reply<quorvel::cloud::DeviceStart>(body, quorvel::cloud::decode_device_start);
    },
    [](std::string_view body) {
      cloud_reply<quorvel::cloud::DevicePoll>(body, quorvel::cloud::decode_device_poll);
    },
    [](std::string_view body) {
      cloud_reply<quorvel::speech::HostedSession>(body, quorvel::speech::decode_hosted_session);
    },
    cloud_error_body,
    model_list,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kDecoders[static_cast<std::uint8_t>(data[0] - '0') % std::size(kDecoders)](body);
  return 0;
}
