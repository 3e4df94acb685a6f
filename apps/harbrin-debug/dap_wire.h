#pragma once
// The Debug Adapter Protocol's wire: messages framed by a Content-Length header on a byte
// stream, each a JSON object. The reader takes whatever the client sends, in pieces of any
// size, and never trusts it: a broken header or body becomes an error to answer, and the
// stream goes on with the next message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/json.h"

namespace hdb::dap {

using Json = platform::Json;

// Limits of one message: a header longer than this is not a header; a body longer than this
// is refused (and skipped) rather than buffered.
inline constexpr size_t kMaxHeader = 8 * 1024;
inline constexpr size_t kMaxBody = 16 * 1024 * 1024;

// One thing read from the stream: a request to run, or something to answer with an error.
struct Incoming {
  bool ok = false;
  int64_t seq = 0;           // the request's seq; 0 when it could not be read
  std::string command;       // the request's command, where it could be read
  Json arguments = Json::object();
  std::string error;         // why it is no request, for the error response
};

class MessageReader {
 public:
  // Bytes as they arrive from the client.
  void Feed(std::string_view bytes);
  // The next whole message, or nothing until more bytes come.
  std::optional<Incoming> Next();
  // Bytes held for a message not yet complete.
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  void Consume(size_t n);
  std::string buffer_;
  size_t start_ = 0;        // bytes before this are consumed
  int64_t bodyLength_ = -1; // the body being waited for, after its header
  size_t skipping_ = 0;     // bytes of a refused body still to drop
  bool skippingHeader_ = false;  // dropping an over-long header up to its end
};

// A request's body, checked: an object of type "request" with a seq, a command and (where
// present) an object of arguments.
Incoming ParseRequest(std::string_view body);

// One message on the wire: its header and its body.
std::string Frame(const Json& message);

}  // namespace hdb::dap
