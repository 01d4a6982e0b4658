// A loopback FTP or FTPS (explicit TLS) server of the test's own: tests/tools/ftp_server.py
// (pyftpdlib) with one user and password on a folder of its own, on a port the system picks; FTPS
// with a self-signed certificate made for 127.0.0.1.
#pragma once

#include "common/Process.h"
#include "tests/tools/RunProgram.h"
#include "tests/tools/TestFiles.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace TestFiles {

class FtpServer {
public:
    static constexpr const char* kUser = "support";
    static constexpr const char* kPassword = "Pa55 word;x";

    explicit FtpServer(bool tls = false) {
        std::filesystem::create_directory(Root());
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(LINTOR_SOURCE_DIR) + "/tests/tools/ftp_server.py",
            "--root",           Root(),
            "--user",           kUser,
            "--password",       kPassword,
            "--port-file",      dir_.File("port")};
        if (tls) {
            const ProgramRun made =
                RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                            dir_.File("key.pem"), "-out", CaFile(), "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                           dir_.File("openssl.err"));
            if (made.exit_code != 0) {
                errors_ = "openssl: " + made.err;
                return;
            }
            WriteBytes(dir_.File("server.pem"), ReadAll(CaFile()) + ReadAll(dir_.File("key.pem")));
            argv.insert(argv.end(), {"--cert", dir_.File("server.pem")});
        }
        server_ = SpawnProcess(argv, SpawnOptions{.error_file = dir_.File("server.log")});
        // The interpreter and the library load slowly on a busy machine.
        for (int i = 0; i < 600 && port_ == 0; ++i) {
            const std::string text = ReadAll(dir_.File("port"));
            if (!text.empty())
                port_ = std::stoi(text);
            else if (!server_.IsRunning())
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (port_ == 0)
            errors_ = "the FTP server did not start: " + ReadAll(dir_.File("server.log"));
    }
    ~FtpServer() { server_.Terminate(500); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool Started() const { return port_ != 0; }
    // Why it did not start, or what it logged.
    std::string Errors() const {
        return errors_.empty() ? ReadAll(dir_.File("server.log")) : errors_;
    }
    int Port() const { return port_; }
    // The user's folder: what is uploaded lands here.
    std::string Root() const { return dir_.File("root"); }
    // The server's certificate, the one a client must trust (CURL_CA_BUNDLE).
    std::string CaFile() const { return dir_.File("cert.pem"); }
    std::string Address(const std::string& scheme = "ftp") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    TempDir dir_;
    ChildProcess server_;
    int port_ = 0;
    std::string errors_;
};

} // namespace TestFiles
