/*
 * Splits the client's byte stream into Debug Adapter Protocol requests and frames outgoing
 * messages. Feed appends bytes to one buffer whose consumed front is marked by `start_`. Next
 * moves between two states: it first looks for a header end and reads Content-Length, then waits
 * for `bodyLength_` bytes and checks them with ParseRequest. An over-long header sets
 * `skippingHeader_`, and an oversize body sets `skipping_`; both let the reader drop bytes across
 * later Feed calls and go on to the next message. Each call to Next returns at most one message,
 * so several messages fed at once come out over successive calls.
 */
#include "dap_wire.h"

#include <cctype>

namespace hdb::dap {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, so
    // "content-length" matches "Content-Length".
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The Content-Length of a header block (without its closing empty line); -1 when it has none
// or a bad one. A number too long to hold reads as the largest one.
int64_t ContentLength(std::string_view header) {
  // Saturation instead of overflow: once `n` reaches kHuge / 10 it sticks at 2^62. A 30-digit
  // length therefore reads as 2^62, which is above kMaxBody and is refused as too large.
  constexpr int64_t kHuge = int64_t{1} << 62;
  int64_t length = -1;
  while (!header.empty()) {
    const size_t end = header.find("\r\n");
    const std::string_view line = header.substr(0, end);
    // A last line with no CRLF takes the rest of the block, which empties `header` and ends the
    // loop.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
    const size_t colon = line.find(':');
    // Any line without a colon makes the whole block invalid, even if a good Content-Length comes
    // before it.
    if (colon == std::string_view::npos) return -1;
    if (!SameText(Trim(line.substr(0, colon)), "Content-Length")) continue;  // Content-Type and others
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.empty()) return -1;
    int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      n = n >= kHuge / 10 ? kHuge : n * 10 + (c - '0');
    }
    // Repeated Content-Length lines are accepted only when they agree.
    if (length >= 0 && length != n) return -1;  // two that disagree
    length = n;
  }
  return length;
}

Incoming Refused(std::string error) {
  Incoming in;
  in.error = std::move(error);
  return in;
}

}  // namespace

void MessageReader::Feed(std::string_view bytes) {
  // The rest of a refused body is dropped before anything is buffered. For example, with 100 bytes
  // still to skip and a Feed of 150, 100 go and 50 are appended.
  if (skipping_ > 0) {
    const size_t n = std::min(skipping_, bytes.size());
    skipping_ -= n;
    bytes.remove_prefix(n);
  }
  // Consumed bytes go when they are the larger part, so the buffer stays proportional to what
  // is still waiting.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

void MessageReader::Consume(size_t n) { start_ += n; }

std::optional<Incoming> MessageReader::Next() {
  for (;;) {
    const std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
    if (bodyLength_ >= 0) {
      // The body may arrive over several Feeds, so nothing is consumed until all `bodyLength_`
      // bytes are present.
      if (pending.size() < static_cast<size_t>(bodyLength_)) return std::nullopt;
      const std::string_view body = pending.substr(0, static_cast<size_t>(bodyLength_));
      Incoming in = ParseRequest(body);
      Consume(static_cast<size_t>(bodyLength_));
      bodyLength_ = -1;
      return in;
    }
    const size_t end = pending.find(kHeaderEnd);
    if (skippingHeader_) {
      // The rest of a header that was too long: everything up to its end goes.
      if (end == std::string_view::npos) {
        // The last three bytes are kept because "\r\n\r\n" may straddle two Feeds. If pending ends
        // in "\r\n\r", a following "\n" still completes the mark.
        Consume(pending.size() > 3 ? pending.size() - 3 : 0);  // keep a possible start of the end mark
        return std::nullopt;
      }
      Consume(end + kHeaderEnd.size());
      skippingHeader_ = false;
      continue;
    }
    if (end == std::string_view::npos) {
      // An unfinished header within the limit just waits. Past the limit it is refused once, and
      // the remaining bytes are dropped on later calls.
      if (pending.size() <= kMaxHeader) return std::nullopt;
      skippingHeader_ = true;
      return Refused("a message header longer than " + std::to_string(kMaxHeader) + " bytes");
    }
    if (end > kMaxHeader) {
      // The complete but over-long header is consumed whole, so the next call starts after it.
      Consume(end + kHeaderEnd.size());
      return Refused("a message header longer than " + std::to_string(kMaxHeader) + " bytes");
    }
    const int64_t length = ContentLength(pending.substr(0, end));
    // The header is consumed before its length is judged, so a bad header is never parsed twice.
    Consume(end + kHeaderEnd.size());
    if (length > static_cast<int64_t>(kMaxBody)) {
      // Too large to hold: dropped as it streams past, and the message after it is read.
      const size_t n = std::min(buffer_.size() - start_, static_cast<size_t>(length));
      Consume(n);
      skipping_ = static_cast<size_t>(length) - n;
      return Refused("a message body larger than " + std::to_string(kMaxBody) + " bytes");
    }
    if (length < 0) return Refused("a message header without a valid Content-Length");
    bodyLength_ = length;
  }
}

Incoming ParseRequest(std::string_view body) {
  // Parsing without exceptions: malformed JSON comes back as a discarded value instead of
  // throwing.
  Json message = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return Refused("the message is not JSON");
  if (!message.is_object()) return Refused("the message is not a JSON object");
  Incoming in;
  // A seq must be a non-negative integer. The command is still read even when seq fails, so the
  // error response can name it.
  if (const auto seq = message.find("seq"); seq != message.end() && seq->is_number_integer() && *seq >= 0) {
    in.seq = seq->get<int64_t>();
  } else {
    in.error = "the message has no seq number";
  }
  if (const auto command = message.find("command"); command != message.end() && command->is_string()) {
    in.command = command->get<std::string>();
  }
  const auto type = message.find("type");
  // Each later check runs only while `error` is empty, so the first problem found is the one
  // reported.
  if (in.error.empty() && (type == message.end() || !type->is_string() || *type != "request")) {
    in.error = "the message is not a request";
  }
  if (in.error.empty() && in.command.empty()) in.error = "the request names no command";
  if (const auto args = message.find("arguments"); in.error.empty() && args != message.end()) {
    if (args->is_object()) {
      in.arguments = std::move(*args);
    } else if (!args->is_null()) {
      in.error = "the request's arguments are not an object";
    }
  }
  in.ok = in.error.empty();
  return in;
}

std::string Frame(const Json& message) {
  const std::string body = platform::JsonText(message);
  // Content-Length counts the bytes of the body string, not characters, which is what the
  // protocol's header means.
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace hdb::dap
