// The DAP message reader on what clients send, whole and in pieces, good and broken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap_wire.h"

namespace {

using hdb::dap::Frame;
using hdb::dap::Incoming;
using hdb::dap::Json;
using hdb::dap::MessageReader;

// Prefixes the body with its Content-Length header and the blank line; size() counts bytes. For
// example, "{}" becomes "Content-Length: 2\r\n\r\n{}".
std::string Framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Feeds the stream in slices of piece bytes (substr shortens the last one) and drains every
// complete message after each slice. A piece of 1 therefore splits every header and body.
std::vector<Incoming> ReadAll(const std::string& stream, size_t piece) {
  MessageReader reader;
  std::vector<Incoming> out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(std::string_view(stream).substr(at, piece));
    while (auto in = reader.Next()) out.push_back(std::move(*in));
  }
  return out;
}

// The second message carries an extra Content-Type header line before its Content-Length. It must
// be read like the first at every cut: 1, 2 and 7 bytes, and the whole stream at once.
TEST(DapReader, RequestsArriveWholeHoweverTheBytesAreCut) {
  const std::string stream = Framed(R"({"seq":1,"type":"request","command":"initialize","arguments":{"adapterID":"harbrin"}})") +
                             "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                             Framed(R"({"seq":2,"type":"request","command":"threads"})");
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
    const auto got = ReadAll(stream, piece);
    ASSERT_EQ(got.size(), 2u) << "pieces of " << piece;
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].seq, 1);
    EXPECT_EQ(got[0].command, "initialize");
    EXPECT_EQ(got[0].arguments["adapterID"], "harbrin");
    EXPECT_TRUE(got[1].ok) << got[1].error;
    EXPECT_EQ(got[1].command, "threads");
    // A request without arguments still reports them as a JSON object.
    EXPECT_TRUE(got[1].arguments.is_object());
  }
}

// Each broken message is answered (with its seq where one can be read) and the request after
// it is still read.
struct Broken {
  // Names the case in failure output.
  const char* label;
  // The bytes fed, header included; several cases are only a header block.
  std::string bytes;
  // The seq the refusal must carry: 0 where none can be read, including the negative one.
  int64_t seq;
  // Text that the refusal's error message must contain.
  const char* error;
};

// Every broken message is followed by a valid seq 99 request, fed both byte by byte and in
// 4096-byte slices.
TEST(DapReader, ABrokenMessageIsRefusedAndTheNextOneRead) {
  const Broken cases[] = {
      {"not JSON", Framed("{\"seq\":3,"), 0, "not JSON"},
      {"an array", Framed("[1,2]"), 0, "not a JSON object"},
      {"no seq", Framed(R"({"type":"request","command":"next"})"), 0, "no seq"},
      {"a negative seq", Framed(R"({"seq":-4,"type":"request","command":"next"})"), 0, "no seq"},
      {"a response", Framed(R"({"seq":5,"type":"response","command":"next"})"), 5, "not a request"},
      {"no command", Framed(R"({"seq":6,"type":"request"})"), 6, "names no command"},
      {"arguments not an object", Framed(R"({"seq":7,"type":"request","command":"next","arguments":[1]})"), 7,
       "arguments are not an object"},
      {"no Content-Length", "Content-Type: text/plain\r\n\r\n", 0, "without a valid Content-Length"},
      {"a letter in the length", "Content-Length: 1x\r\n\r\n", 0, "without a valid Content-Length"},
      {"two lengths that disagree", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 0,
       "without a valid Content-Length"},
      {"a header line without a colon", "hello\r\n\r\n", 0, "without a valid Content-Length"},
      {"a body too large to hold", "Content-Length: 16777217\r\n\r\n" + std::string(16777217, 'x'), 0,
       "larger than"},
      {"a header that never ends", std::string(9000, 'H') + "\r\n\r\n", 0, "header longer than"},
      {"bytes that are not UTF-8", Framed("{\"seq\":8,\"type\":\"request\",\"command\":\"\xff\xfe\"}"), 0, "not JSON"},
  };
  // The request that must still be read after each broken one.
  const std::string next = Framed(R"({"seq":99,"type":"request","command":"threads"})");
  for (const Broken& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      // The oversized body is 16777217 bytes, one past 16 MiB; feeding it one byte per call is
      // skipped, and only 4096-byte slices are used.
      if (piece == 1 && c.bytes.size() > 100000) continue;  // one byte a call is slow for 16 MiB
      const auto got = ReadAll(c.bytes + next, piece);
      ASSERT_EQ(got.size(), 2u) << c.label << ", pieces of " << piece;
      EXPECT_FALSE(got[0].ok) << c.label;
      EXPECT_EQ(got[0].seq, c.seq) << c.label;
      // The error need only contain the expected words, and the whole text is printed on failure.
      EXPECT_NE(got[0].error.find(c.error), std::string::npos) << c.label << ": " << got[0].error;
      EXPECT_TRUE(got[1].ok) << c.label << ": " << got[1].error;
      EXPECT_EQ(got[1].seq, 99) << c.label;
    }
  }
}

// A declared length of 1 GiB is refused from the header alone, before any body arrives.
TEST(DapReader, ARefusedBodyIsNotHeldInMemory) {
  MessageReader reader;
  reader.Feed("Content-Length: 1073741824\r\n\r\n");
  auto in = reader.Next();
  ASSERT_TRUE(in.has_value());
  EXPECT_FALSE(in->ok);
  // A mebibyte of the refused body goes past without being kept.
  const std::string chunk(1 << 20, 'x');
  reader.Feed(chunk);
  EXPECT_FALSE(reader.Next().has_value());
  // After a mebibyte of that body, Buffered stays 0, so the refused bytes are dropped as they come
  // in.
  EXPECT_EQ(reader.Buffered(), 0u);
}

// An expression with a quote, backslash, newline and control byte 0x01 must survive Frame's JSON
// escaping and come back equal after 3-byte slices.
TEST(DapWriter, AFramedMessageReadsBackAsItWas) {
  Json request = {{"seq", 12}, {"type", "request"}, {"command", "evaluate"},
                  {"arguments", {{"expression", "p \"a\\b\"\n\x01"}, {"context", "repl"}}}};
  const auto got = ReadAll(Frame(request), 3);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].ok) << got[0].error;
  EXPECT_EQ(got[0].arguments, request["arguments"]);
  // The length counts bytes, not characters.
  const std::string framed = Frame(Json{{"text", "\xe4\xb8\xad"}});
  // The text is three bytes, so the body {"text":"..."} is 11 bytes of JSON syntax plus 3, which
  // makes 14.
  EXPECT_EQ(framed.rfind("Content-Length: 14\r\n\r\n", 0), 0u) << framed;
}

}  // namespace
