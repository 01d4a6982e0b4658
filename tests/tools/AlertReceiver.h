// An HTTPS receiver of alerts for the tests: cpp-httplib's TLS server on 127.0.0.1 with a
// self-signed certificate made by openssl at test time (its own file is the CA bundle that trusts
// it). It records every request, answers 200 or a chosen status, can hold its answers until
// released, and can be stopped and started again on the same port.
#pragma once

#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class AlertReceiver {
public:
    struct Request {
        std::string body;
        httplib::Headers headers;
    };

    AlertReceiver() {
        const std::string d = dir_.Path().string();
        const TestFiles::ProgramRun run = TestFiles::RunProgram(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", d + "/key.pem", "-out", CaFile(), "-days", "2", "-subj",
             "/CN=Lintor alert receiver", "-addext", "subjectAltName=IP:127.0.0.1"},
            d + "/openssl.err");
        ok_ = run.ended && run.exit_code == 0;
    }
    ~AlertReceiver() { Stop(); }
    AlertReceiver(const AlertReceiver&) = delete;
    AlertReceiver& operator=(const AlertReceiver&) = delete;

    bool Ok() const { return ok_; }
    // The certificate, which is its own CA: CURL_CA_BUNDLE for a sender that trusts it.
    std::string CaFile() const { return dir_.File("cert.pem"); }

    // Listens on the port it had before, or on a free one the first time.
    void Start() {
        server_ =
            std::make_unique<httplib::SSLServer>(CaFile().c_str(), dir_.File("key.pem").c_str());
        server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            received_.push_back({req.body, req.headers});
            changed_.wait(lock, [this] { return !stall_ || stopping_; });
            res.status = status_;
            res.set_content("{}", "application/json");
        });
        if (port_ == 0) {
            std::mt19937 random(std::random_device{}());
            std::uniform_int_distribution<int> ports(20000, 32767);
            for (int attempt = 0; attempt < 500 && port_ == 0; ++attempt) {
                const int port = ports(random);
                if (server_->bind_to_port("127.0.0.1", port))
                    port_ = port;
            }
        } else {
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (server_->bind_to_port("127.0.0.1", port_))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (port_ == 0)
            throw std::runtime_error("no free port for the alert receiver");
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stops listening; held answers are let go first.
    void Stop() {
        if (!server_)
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_->stop();
        if (thread_.joinable())
            thread_.join();
        server_.reset();
    }

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/alerts") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Holds every answer from now on until Stall(false).
    void Stall(bool stall) {
        {
            std::lock_guard lock(mutex_);
            stall_ = stall;
        }
        changed_.notify_all();
    }
    void Answer(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    std::vector<Request> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    TestFiles::TempDir dir_;
    bool ok_ = false;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> received_;
    bool stall_ = false;
    bool stopping_ = false;
    int status_ = 200;
};
