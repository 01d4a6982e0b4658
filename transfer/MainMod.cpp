#include "transfer/MainMod.h"

#include "common/CError.h"
#include "common/Convert.h"
#include "common/Error.h"
#include "common/MInfCommon.h"
#include "common/MInfDisplay.h"
#include "common/MInfIniFileIO.h"
#include "common/Process.h"
#include "transfer/CBodyFile.h"
#include "transfer/MyMInfHTTP.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace MainMod {

namespace {

constexpr const char* kSection = "Params";

// B.o: created with the first piece of the body, written as the pieces arrive.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {}
    ~OutputFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const char* data, size_t size) {
        if (fd_ < 0) {
            // A leftover of an earlier run is removed and the file made anew, so it holds
            // exactly this body, and whatever stood at the name (a link above all) is never
            // written through.
            ::unlink(path_.c_str());
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0)
                PlatformError::Raise(PlatformError::FromErrno(errno));
            created_ = true;
        }
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                PlatformError::Raise(PlatformError::FromErrno(n < 0 ? errno : ENOSPC));
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    void Close() {
        if (fd_ < 0)
            return;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            PlatformError::Raise(PlatformError::FromErrno(errno));
    }

    // A body that did not arrive whole is of no use to anyone.
    void Discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (created_)
            ::unlink(path_.c_str());
        created_ = false;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

// Moves B.o to B.out, never over an existing B.out.
void MoveIntoPlace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        PlatformError::Raise(PlatformError::FromErrno(errno));
    // File systems without the no-replace rename: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        PlatformError::Raise(PlatformError::FromErrno(errno));
    ::unlink(from.c_str());
}

std::string BasePath() {
    return Values().job_dir + Values().name;
}

void PrintUsage() {
    std::fputs(
        "Usage: carrow JOB_FILE\n"
        "       carrow --help | --version\n"
        "\n"
        "Carries out one HTTP POST for the document printer. JOB_FILE is a transfer job (INI\n"
        "text, section [Params]: URL, Method, Encoding, PostData, and optionally TimeLimit,\n"
        "MaxBytes and Proxy); the whole command line after the program name is its path. B,\n"
        "the job path up to the first dot of its file name, names the other files of the job:\n"
        "progress, the response's header values and any error go into B.work, the response\n"
        "body into B.o, renamed to B.out once complete.\n"
        "\n"
        "Limits (a positive whole number; absent, 0 or anything else means no limit):\n"
        "  TimeLimit  seconds the whole transfer may take, redirects included\n"
        "  MaxBytes   largest response body in bytes; a larger one fails\n"
        "\n"
        "Proxy: the proxy every request goes through, whatever the environment's proxy\n"
        "settings and no_proxy say: http://HOST:PORT, https://HOST:PORT (TLS to the proxy),\n"
        "socks5://HOST:PORT (socks5h:// has the proxy resolve the server's name) or a bare\n"
        "HOST:PORT (http); USER:PASSWORD@ before HOST for a proxy that asks for a login.\n"
        "Absent or empty: the environment's settings below.\n"
        "\n"
        "Environment:\n"
        "  http_proxy, https_proxy, all_proxy, no_proxy  proxy settings\n"
        "  CURL_CA_BUNDLE, SSL_CERT_FILE                 trusted certificates in place of the\n"
        "                                                system store\n"
        "  CARROW_CONNECT_TIMEOUT_MS                     connect time-out (default 60000)\n"
        "  CARROW_IDLE_TIMEOUT_MS                        time-out with no byte moving\n"
        "                                                (default 60000)\n"
        "  CARROW_TRACE                                  file that receives a line for every\n"
        "                                                work-file write\n",
        stdout);
}

} // namespace

Settings& Values() {
    static Settings settings;
    return settings;
}

void SplitErrorText(const std::string& text, int32_t& number, std::string& source,
                    std::string& description) {
    const size_t first = text.find('|');
    const std::string number_text = text.substr(0, first);
    source.clear();
    description.clear();
    if (first != std::string::npos) {
        const size_t second = text.find('|', first + 1);
        source = text.substr(first + 1,
                             second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos)
            description = text.substr(second + 1, text.find('|', second + 1) - second - 1);
    }
    number = Convert::TextToInt32(number_text);
}

bool GetInputSettings() {
    Settings& v = Values();
    try {
        std::string drive, directory, extension;
        MInfCommon::SplitPath(v.job_path, drive, directory, v.name, extension);
        v.job_dir = drive + directory;
        v.work_path = BasePath() + ".work";
        // Only a regular file is a job: a FIFO would block, a device read without end. A file
        // that is there but may not be read is the platform's file error.
        const int fd = MInfCommon::OpenRegularFile(v.job_path);
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
            PlatformError::Raise(PlatformError::FromErrno(errno));
        if (fd < 0)
            SharedError().RaiseMsg(10003, "MainMod:GetInputSettings", {"Input file", v.job_path});
        ::close(fd);
        v.url = MInfIniFileIO::ReadIniFile(v.job_path, kSection, "URL");
        v.method = MInfIniFileIO::ReadIniFile(v.job_path, kSection, "Method");
        v.encoding = MInfIniFileIO::ReadIniFile(v.job_path, kSection, "Encoding");
        v.post_data = MInfIniFileIO::ReadIniFile(v.job_path, kSection, "PostData");
        // Optional; a job file without it leaves the proxy to the environment.
        v.proxy = MInfIniFileIO::ReadIniFile(v.job_path, kSection, "Proxy");
        // Optional bounds; whatever is not a positive whole number leaves the bound out.
        v.limits.seconds =
            MyMInfHTTP::WholeNumber(MInfIniFileIO::ReadIniFile(v.job_path, kSection, "TimeLimit"))
                .value_or(0);
        v.limits.max_bytes =
            MyMInfHTTP::WholeNumber(MInfIniFileIO::ReadIniFile(v.job_path, kSection, "MaxBytes"))
                .value_or(0);
        return true;
    } catch (const std::exception& e) {
        RecordError(SharedError(), e, "MainMod:GetInputSettings");
        return false;
    }
}

int Main(int argc, char** argv) {
    SetProgramName("Carrow");
    CError& err = SharedError();
    Settings& v = Values();
    try {
        v.job_path = CommandLineArgument(argc, argv);
        if (IsOption(v.job_path, "--help")) {
            PrintUsage();
            return 0;
        }
        if (IsOption(v.job_path, "--version")) {
            std::puts("carrow " CARROW_VERSION);
            return 0;
        }
        if (v.job_path.empty())
            err.RaiseMsg(10001, "MainMod:Main", {"Command line parameter"});
        // Only blanks (empty arguments joined): no job can be named so, and no work file
        // belongs beside it.
        if (v.job_path.find_first_not_of(' ') == std::string::npos)
            err.RaiseMsg(10003, "MainMod:Main", {"Input file", v.job_path});
        if (GetInputSettings()) {
            if (v.method != "POST")
                MInfDisplay::EndProgram(0);
            CBodyFile body(v.post_data);
            OutputFile output(BasePath() + ".o");
            const MyMInfHTTP::BodySink sink = [&output](const char* data, size_t size) {
                output.Write(data, size);
            };
            const std::string result = MyMInfHTTP::HTTPPostData(v.url, v.proxy, v.encoding, body,
                                                                sink, v.work_path, v.limits);
            if (result.empty()) {
                output.Close();
                MoveIntoPlace(BasePath() + ".o", BasePath() + ".out");
                MInfDisplay::EndProgram(0);
            }
            output.Discard();
            int32_t number = 0;
            std::string source, description;
            SplitErrorText(result, number, source, description);
            err.Raise(number, source, description, 3);
        }
    } catch (const std::exception& e) {
        RecordError(err, e, "MainMod:Main");
    }

    // The error report: into the work file when there is one, else on the display.
    if (!v.work_path.empty()) {
        try {
            MyMInfHTTP::WriteWorkValue(v.work_path, "ErrorNo", std::to_string(err.err_no));
            MyMInfHTTP::WriteWorkValue(v.work_path, "ErrorSrc", err.err_src);
            MyMInfHTTP::WriteWorkValue(v.work_path, "ErrorDesc", err.err_desc);
            return 1;
        } catch (const std::exception&) {
            // The error cannot reach the printer program; the display is all that is left.
            MInfDisplay::ShowError(err);
            return 2;
        }
    }
    MInfDisplay::ShowError(err);
    return 1;
}

} // namespace MainMod
