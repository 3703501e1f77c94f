#pragma once
// An HTTP server on 127.0.0.1 inside the test process, for the download's tests and benchmark.
//
//   TTestHttpServer server;
//   server.Serve("/Songs.json", R"({"Songs": []})");
//   DownloadFile(server.Url("/Songs.json"), path);
//   EXPECT_EQ(server.Requests(), std::vector<std::string>{"/Songs.json"});
//
// A path without a route answers 404. The listening socket is bound and listening when the
// constructor returns, so a request made at once waits in its backlog instead of failing. Given a
// certificate and its key, the server speaks https.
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
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TTestHttpServer {
 public:
  using TRoute = std::function<void(const httplib::Request&, httplib::Response&)>;

  TTestHttpServer() : TTestHttpServer(std::make_unique<httplib::Server>(), "http") {}
  // An https server; the server keeps neither the certificate nor the key.
  TTestHttpServer(X509* certificate, EVP_PKEY* key)
      : TTestHttpServer(std::make_unique<httplib::SSLServer>(certificate, key), "https") {}

 private:
  TTestHttpServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : FServerOwner(std::move(server)), FServer(*FServerOwner), FScheme(std::move(scheme)) {
    FServer.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      TRoute route;
      {
        const std::lock_guard lock(FLock);
        FRequests.push_back(request.path);
        FTargets.push_back(request.target);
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

 public:
  ~TTestHttpServer() {
    FServer.stop();
    FListener.join();
  }

  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" (or https) and path.
  std::string Url(const std::string& path) const {
    return FScheme + "://127.0.0.1:" + std::to_string(FPort) + path;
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
  // The same as the requests' lines carried them (escapes as sent, the query too).
  std::vector<std::string> Targets() const {
    const std::lock_guard lock(FLock);
    return FTargets;
  }

 private:
  std::unique_ptr<httplib::Server> FServerOwner;
  httplib::Server& FServer;
  std::string FScheme;
  int FPort = 0;
  std::thread FListener;
  mutable std::mutex FLock;
  std::map<std::string, TRoute> FRoutes;
  std::vector<std::string> FRequests;
  std::vector<std::string> FTargets;
};
