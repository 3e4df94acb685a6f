// harbrin-debug's DAP server in this process under ThreadSanitizer: requests read on the
// protocol thread, runs on the run thread, the chip's serial output from the engine's tap
// thread, and pause, threads and disconnect from the protocol thread while the chip runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "dap_server.h"
#include "dap_wire.h"

namespace {

namespace fs = std::filesystem;
using hdb::dap::Json;

// The client's side of two pipes: requests written, messages read on a thread of their own.
class Client {
 public:
  Client() {
    EXPECT_EQ(::pipe(toServer_), 0);
    EXPECT_EQ(::pipe(fromServer_), 0);
    reader_ = std::thread([this] { Read(); });
  }
  ~Client() {
    Close();
    if (reader_.joinable()) reader_.join();
    ::close(fromServer_[0]);
  }
  int ServerIn() const { return toServer_[0]; }
  int ServerOut() const { return fromServer_[1]; }
  // After the server has returned: its ends of the pipes go, so the reader sees the end.
  void ServerDone() {
    ::close(toServer_[0]);
    ::close(fromServer_[1]);
  }
  void Close() {
    if (toServer_[1] >= 0) ::close(toServer_[1]);
    toServer_[1] = -1;
  }

  Json Request(const std::string& command, Json arguments = Json::object()) {
    const int64_t seq = next_++;
    const std::string bytes = hdb::dap::Frame({{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}});
    EXPECT_EQ(::write(toServer_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return Take([&](const Json& m) { return m.value("type", "") == "response" && m.value("request_seq", int64_t{-1}) == seq; });
  }
  Json Event(const std::string& name) {
    return Take([&](const Json& m) { return m.value("type", "") == "event" && m.value("event", "") == name; });
  }
  // The serial output so far (output events of category stdout), in order.
  std::string Serial() {
    std::lock_guard<std::mutex> hold(lock_);
    return serial_;
  }

 private:
  template <typename Match>
  Json Take(Match match) {
    std::unique_lock<std::mutex> hold(lock_);
    Json found;
    const bool got = arrived_.wait_for(hold, std::chrono::seconds(60), [&] {
      for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (match(*it)) {
          found = *it;
          messages_.erase(it);
          return true;
        }
      }
      return ended_;
    });
    EXPECT_TRUE(got && !found.is_null()) << "no such message";
    return found;
  }

  void Read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fromServer_[0], chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (;;) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        const size_t length = std::stoul(buffer.substr(buffer.find(':') + 1, end));
        if (buffer.size() < end + 4 + length) break;
        Json m = Json::parse(buffer.substr(end + 4, length));
        buffer.erase(0, end + 4 + length);
        std::lock_guard<std::mutex> hold(lock_);
        if (m.value("event", "") == "output" && m["body"].value("category", "") == "stdout") {
          serial_ += m["body"].value("output", "");
        }
        messages_.push_back(std::move(m));
        arrived_.notify_all();
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    arrived_.notify_all();
  }

  int toServer_[2] = {-1, -1};
  int fromServer_[2] = {-1, -1};
  int64_t next_ = 1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<Json> messages_;
  std::string serial_;
  bool ended_ = false;
};

class DapThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "harbrin-tsan-dap-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    for (const char* f : {"counter.ihx", "counter.cdb"}) fs::copy_file(fs::path(TSAN_DAP_PROGRAM_DIR) / f, dir_ / f);
    ::setenv("HARBRIN_SIM_DIR", (dir_ / "sim").c_str(), 1);
    ::setenv("HARBRIN_NO_WAIT", "1", 1);
    ::unsetenv("HARBRIN_SIM_SERIAL");
    server_ = std::thread([this] {
      exit_ = hdb::dap::Serve(client_.ServerIn(), client_.ServerOut(), {TSAN_DAP_DRIVER, false});
      client_.ServerDone();
    });
  }
  void TearDown() override {
    client_.Close();
    if (server_.joinable()) server_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  Client client_;
  std::thread server_;
  int exit_ = -1;
};

TEST_F(DapThreads, PausesContinuesAndStepsWhileTheProtocolThreadAnswers) {
  ASSERT_TRUE(client_.Request("initialize", {{"adapterID", "harbrin"}}).value("success", false));
  const Json launch = client_.Request("launch", {{"program", (dir_ / "counter.ihx").string()},
                                                 {"device", "T5D007"}, {"adapter", "sim"}, {"stopOnEntry", false}});
  ASSERT_TRUE(launch.value("success", false)) << launch.dump();
  client_.Event("initialized");
  ASSERT_TRUE(client_.Request("configurationDone").value("success", false));

  // The greeting comes from the tap's thread while the run's thread is inside the driver.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (client_.Serial().find("hi\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(client_.Serial(), "hi\n");

  // Pause and continue over and over, with requests answered between them while it runs.
  for (int round = 0; round < 8; ++round) {
    EXPECT_EQ(client_.Request("threads")["body"]["threads"].size(), 1u);
    EXPECT_TRUE(client_.Request("pause", {{"threadId", 1}}).value("success", false));
    const Json stopped = client_.Event("stopped");
    EXPECT_EQ(stopped["body"].value("reason", ""), "pause") << stopped.dump();
    const Json trace = client_.Request("stackTrace", {{"threadId", 1}});
    EXPECT_TRUE(trace.value("success", false)) << trace.dump();
    EXPECT_TRUE(client_.Request("evaluate", {{"expression", "counter"}, {"context", "watch"}}).value("success", false));
    EXPECT_TRUE(client_.Request("continue", {{"threadId", 1}}).value("success", false));
  }

  // A breakpoint, then line steps: each a run of many driver steps, paused from here once.
  EXPECT_TRUE(client_.Request("pause", {{"threadId", 1}}).value("success", false));
  client_.Event("stopped");
  const Json bp = client_.Request("setFunctionBreakpoints", {{"breakpoints", Json::array({{{"name", "bump"}}})}});
  EXPECT_TRUE(bp["body"]["breakpoints"][0].value("verified", false)) << bp.dump();
  client_.Request("continue", {{"threadId", 1}});
  EXPECT_EQ(client_.Event("stopped")["body"].value("reason", ""), "breakpoint");
  // Without it, so that no step ends at it inside a call.
  client_.Request("setFunctionBreakpoints", {{"breakpoints", Json::array()}});
  for (const char* step : {"next", "stepOut", "stepIn", "next"}) {
    EXPECT_TRUE(client_.Request(step, {{"threadId", 1}}).value("success", false)) << step;
    EXPECT_EQ(client_.Event("stopped")["body"].value("reason", ""), "step") << step;
  }

  // Disconnect while the chip runs: the run is stopped and joined, the server returns.
  client_.Request("continue", {{"threadId", 1}});
  EXPECT_TRUE(client_.Request("disconnect").value("success", false));
  server_.join();
  EXPECT_EQ(exit_, 0);
}

}  // namespace
