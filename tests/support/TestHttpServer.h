#pragma once
// An HTTP server on 127.0.0.1 inside the test process, for the download's tests and benchmark.
//
//   TTestHttpServer server;
//   server.Serve("/Songs.json", R"({"Songs": []})");
//   DownloadFile(server.Url("/Songs.json"), path);
//   EXPECT_EQ(server.Requests(), std::vector<std::string>{"/Songs.json"});
//
// A path without a route answers 404. The listening socket is bound and listening when the
// constructor returns, so a request made at once waits in its backlog instead of failing.
//
// Threads: one listening thread, started by the constructor and joined by the destructor, plus
// cpp-httplib's worker pool that runs the routes. Routes may be set at any time; FLock guards the
// routes and the request log (no other lock is taken under it).
//
// Header-only; links with cpp-httplib (pkg-config cpp-httplib).

#include <httplib.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TTestHttpServer {
 public:
  using TRoute = std::function<void(const httplib::Request&, httplib::Response&)>;

  TTestHttpServer() {
    FServer.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      TRoute route;
      {
        const std::lock_guard lock(FLock);
        FRequests.push_back(request.path);
        const auto found = FRoutes.find(request.path);
        if (found != FRoutes.end()) route = found->second;
      }
      if (route) {
        route(request, response);
      } else {
        response.status = 404;
      }
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0) throw std::runtime_error("the test server cannot bind to 127.0.0.1");
    FListener = std::thread([this] { FServer.listen_after_bind(); });
    pthread_setname_np(FListener.native_handle(), "test-http-accept");
    // stop() ends the accept loop only once it runs; before, it does nothing and the join would hang.
    // The loop starts at once, so this wait is short; the bound turns a failed start into an error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FServer.is_running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        FServer.stop();
        FListener.detach();
        throw std::runtime_error("the test server's accept loop does not start");
      }
      std::this_thread::yield();
    }
  }

  ~TTestHttpServer() {
    FServer.stop();
    FListener.join();
  }

  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" and path.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }

  void Route(const std::string& path, TRoute route) {
    const std::lock_guard lock(FLock);
    FRoutes[path] = std::move(route);
  }

  // Answers path with status and body.
  void Serve(const std::string& path, std::string body, int status = 200) {
    Route(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/octet-stream");
    });
  }

  // The paths requested so far, in the order they came (percent escapes decoded).
  std::vector<std::string> Requests() const {
    const std::lock_guard lock(FLock);
    return FRequests;
  }

 private:
  httplib::Server FServer;
  int FPort = 0;
  std::thread FListener;
  mutable std::mutex FLock;
  std::map<std::string, TRoute> FRoutes;
  std::vector<std::string> FRequests;
};
