#pragma once

#include <exception>
#include <string>

namespace quorvel::managers::transcription {

// The text of an exception that escaped an engine: its what(), a thrown string itself, else
// "unknown panic".
std::string panic_message(std::exception_ptr fault);

}  // namespace quorvel::managers::transcription
