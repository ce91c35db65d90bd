#include "speech/transcript_routes.h"

#include <utility>

#include "cloud/secrets.h"
#include "core/task.h"
#include "managers/transcription/loading/model_path.h"
#include "orvana/orvana_log.h"
#include "orvana/text/unicode_trim.h"

namespace quorvel::speech {

namespace {

namespace mt = managers::transcription;

constexpr std::string_view kMarkedTranscription = "local_transcription";
constexpr std::string_view kStreamMissing = "stream_missing";

bool blank(std::string_view text) { return orvana::text::trim_unicode_whitespace(text).empty(); }

// The kind of a Groq batch error: the variant's name, so an account refusal is "account".
std::string batch_error_kind(const SpeechProviderError& error) {
  return error.kind == SpeechProviderError::Kind::Account ? std::string("account") : error.kind_text();
}

void notify(const TranscriptRoutes& routes, std::string_view key, const std::string& kind) {
  if (routes.show_notice) routes.show_notice(events::OverlayNotice{"info", std::string(key), kind});
}

// A loaded model, or a selected one complete on disk.
bool local_fallback_possible(const TranscriptRoutes& routes, const settings::AppSettings& settings) {
  if (routes.manager->has_loaded_model()) return true;
  if (settings.selected_model.empty() || !routes.models) return false;
  return static_cast<bool>(mt::resolve_model_path(*routes.models, settings.selected_model));
}

}  // namespace

std::optional<std::string> read_groq_key(const TranscriptRoutes& routes) {
  if (!routes.keychain) return std::nullopt;
  return cloud::read_api_key(*routes.keychain, "groq", "GROQ_API_KEY", routes.env);
}

core::Task<BatchResult> groq_transcript(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                        std::vector<std::string> terms, std::string selected_language) {
  std::optional<std::string> key = read_groq_key(*routes);
  if (!key) co_return BatchResult(std::in_place_index<1>, SpeechProviderError::missing_api_key());
  const std::uint64_t voiced = estimate_voiced_ms(samples);
  if (voiced < kMinVoicedMs) {
    orvana::kOrvanaLog.debug("No speech in the recording ({} ms voiced); not uploading", voiced);
    co_return BatchResult(std::in_place_index<0>, std::string());
  }
  BatchTranscriptionRequest request = new_groq_batch_request(std::move(*key), std::move(terms), selected_language);
  request.base_url = routes->groq_base_url;
  net::HttpClient& client = routes->http ? *routes->http : net::shared_http_client();
  co_return co_await transcribe_batch_request(std::move(request), std::move(samples), client);
}

core::JoinHandle<std::optional<mt::CloudFinishReply>> spawn_stream_finish(const TranscriptRoutes& routes) {
  return routes.app.runtime().spawn_blocking(
      [manager = routes.manager]() -> std::optional<mt::CloudFinishReply> { return finish_live_stream_task(*manager); });
}

std::string_view early_stop_kind(engine_supervisor::EarlyStop reason) {
  return reason == engine_supervisor::EarlyStop::Truncated ? "truncated" : "repetition";
}

core::Task<MarkedTranscript> local_transcript(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                             settings::AppSettings settings) {
  const MarkedTranscript failed{TranscriptResult(std::in_place_index<1>, TranscriptFailure{std::string(kMarkedTranscription), {}})};
  // Spawned outside the co_await: GCC 12 frees a lambda's moved capture twice when the lambda is a
  // temporary of a co_await expression.
  core::JoinHandle<mt::TranscriptionOutcome> task = routes->app.runtime().spawn_blocking(
      [manager = routes->manager, app = routes->app, limit = routes->local_stream_reply_limit,
       take_stream = routes->take_live_stream, samples = std::move(samples), settings = std::move(settings)]() mutable {
        if (!take_stream) return manager->run_transcription(std::move(samples), settings);
        return run_local_transcription_task(std::move(samples), *manager, app, settings, limit);
      });
  std::optional<mt::TranscriptionOutcome> outcome;
  try {
    outcome = co_await task.join();
  } catch (const core::JoinError& e) {
    orvana::kOrvanaLog.error("Local transcription failed: {}", e.what());
  }
  if (!outcome) co_return failed;
  if (!*outcome) {
    orvana::kOrvanaLog.error("Local transcription failed: {}", outcome->error().message);
    co_return failed;
  }
  mt::Transcription transcription = std::move(*outcome).value();
  if (!transcription.early_stop) {
    co_return MarkedTranscript{TranscriptResult(std::in_place_index<0>, std::move(transcription.text))};
  }
  const std::string kind(early_stop_kind(*transcription.early_stop));
  if (blank(transcription.text)) {
    orvana::kOrvanaLog.error("Local transcription stopped early ({}) and recognised nothing", kind);
    co_return MarkedTranscript{TranscriptResult(std::in_place_index<1>, TranscriptFailure{kind, {}})};
  }
  co_return MarkedTranscript{TranscriptResult(std::in_place_index<0>, std::move(transcription.text)), kind};
}

core::Task<MarkedTranscript> fallback_transcript(std::shared_ptr<const TranscriptRoutes> routes, FallbackRequest request) {
  const MarkedTranscript incoming{TranscriptResult(std::in_place_index<1>, TranscriptFailure{request.kind, request.partial})};
  if (request.samples.empty()) co_return incoming;
  if (blank(request.partial) && estimate_voiced_ms(request.samples) < kMinVoicedMs) {
    co_return MarkedTranscript{TranscriptResult(std::in_place_index<0>, std::string())};
  }

  if (request.groq_allowed && read_groq_key(*routes)) {
    orvana::kOrvanaLog.info("Falling back to Groq Whisper for this dictation");
    BatchResult groq =
        co_await groq_transcript(routes, request.samples, request.terms, request.settings.selected_language);
    if (groq.index() == 1) {
      orvana::kOrvanaLog.warn("Groq fallback failed too: {}", std::get<1>(groq).display());
    } else if (!blank(std::get<0>(groq))) {
      notify(*routes, "orvana.notice.usedGroqFallback", request.kind);
      co_return MarkedTranscript{TranscriptResult(std::in_place_index<0>, std::move(std::get<0>(groq)))};
    }
  }

  if (!local_fallback_possible(*routes, request.settings)) co_return incoming;
  orvana::kOrvanaLog.info("Falling back to the local model for this dictation");
  routes->manager->load_model_in_background(request.settings);
  MarkedTranscript local = co_await local_transcript(routes, std::move(request.samples), std::move(request.settings));
  if (local.result.index() == 0 && !blank(std::get<0>(local.result))) {
    notify(*routes, "orvana.notice.usedLocalFallback", request.kind);
    co_return local;
  }
  co_return incoming;
}

namespace {

core::Task<RoutedTranscript> local_route(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                         settings::AppSettings settings) {
  MarkedTranscript local = co_await local_transcript(std::move(routes), std::move(samples), std::move(settings));
  RoutedTranscript routed;
  routed.result = std::move(local.result);
  routed.incomplete = std::move(local.incomplete);
  co_return routed;
}

// Groq Whisper, and the local model when it fails (Groq is not tried twice).
core::Task<RoutedTranscript> groq_whisper_route(std::shared_ptr<const TranscriptRoutes> routes,
                                                std::vector<float> samples, std::vector<std::string> terms,
                                                settings::AppSettings settings) {
  RoutedTranscript routed;
  BatchResult groq = co_await groq_transcript(routes, samples, terms, settings.selected_language);
  if (groq.index() == 0) {
    routed.result.emplace<0>(std::move(std::get<0>(groq)));
    co_return routed;
  }
  orvana::kOrvanaLog.warn("Batch cloud transcription failed: {}", std::get<1>(groq).display());
  routed.error_kind = batch_error_kind(std::get<1>(groq));
  FallbackRequest rescue;
  rescue.samples = std::move(samples);
  rescue.kind = *routed.error_kind;
  rescue.terms = std::move(terms);
  rescue.settings = std::move(settings);
  MarkedTranscript rescued = co_await fallback_transcript(routes, std::move(rescue));
  routed.result = std::move(rescued.result);
  routed.incomplete = std::move(rescued.incomplete);
  co_return routed;
}

// The live cloud stream's final transcript; after its failure, or without a stream, Groq and
// then the local model.
core::Task<RoutedTranscript> stream_route(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                          std::vector<std::string> terms, settings::AppSettings settings) {
  std::optional<mt::CloudFinishReply> finished;
  try {
    finished = co_await spawn_stream_finish(*routes).join();
  } catch (const core::JoinError& e) {
    orvana::kOrvanaLog.warn("The cloud stream's finish did not run: {}", e.what());
  }
  RoutedTranscript routed;
  if (finished && *finished) {
    routed.reconnects = finished->value().reconnects;
    routed.result.emplace<0>(std::move(finished->value().text));
    co_return routed;
  }
  FallbackRequest rescue;
  rescue.samples = std::move(samples);
  rescue.kind = std::string(kStreamMissing);
  rescue.groq_allowed = true;
  rescue.terms = std::move(terms);
  rescue.settings = std::move(settings);
  if (finished) {
    const mt::CloudStreamFailure& failure = finished->error();
    orvana::kOrvanaLog.warn("Cloud transcription failed: {}", failure.error.display());
    routed.error_kind = failure.error.kind();
    rescue.kind = *routed.error_kind;
    rescue.partial = failure.partial_text;
  }
  finished.reset();
  MarkedTranscript rescued = co_await fallback_transcript(routes, std::move(rescue));
  routed.result = std::move(rescued.result);
  routed.incomplete = std::move(rescued.incomplete);
  co_return routed;
}

}  // namespace

core::Task<RoutedTranscript> route_transcript(std::shared_ptr<const TranscriptRoutes> routes,
                                              settings::SpeechProviderId provider, std::vector<float> samples,
                                              std::vector<std::string> terms, settings::AppSettings settings) {
  switch (provider) {
    case settings::SpeechProviderId::GroqWhisper:
      return groq_whisper_route(std::move(routes), std::move(samples), std::move(terms), std::move(settings));
    case settings::SpeechProviderId::Soniox:
    case settings::SpeechProviderId::QuorvelCloud:
      return stream_route(std::move(routes), std::move(samples), std::move(terms), std::move(settings));
    case settings::SpeechProviderId::Local:
      break;
  }
  return local_route(std::move(routes), std::move(samples), std::move(settings));
}

}  // namespace quorvel::speech
