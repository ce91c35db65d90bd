#include "managers/transcription/run/panic_message.h"

namespace quorvel::managers::transcription {

std::string panic_message(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace quorvel::managers::transcription
