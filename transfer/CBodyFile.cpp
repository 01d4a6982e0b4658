/*
 * Streams a job's body file with every CR and LF byte dropped, through one 64 KiB buffer. The
 * constructor reads the whole file once to count the kept bytes, then rewinds. Read hands out at
 * most that count, refilling the buffer as it goes. Rewind starts the next pass again at the
 * file's first byte.
 */
#include "transfer/CBodyFile.h"

#include "common/Error.h"
#include "common/MInfCommon.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Raised when the file now yields fewer kept bytes than the constructor counted.
constexpr int32_t kInputPastEndOfFile = 62;

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

CBodyFile::CBodyFile(const std::string& path) : buffer_(kBufferSize) {
    fd_ = MInfCommon::OpenRegularFile(path);
    if (fd_ < 0)
        PlatformError::Raise(PlatformError::FromErrno(errno));
    while (Fill()) {
        for (size_t i = pos_; i < end_; ++i)
            if (!IsLineBreak(buffer_[i]))
                ++size_;
        pos_ = end_;
    }
    Rewind();
}

CBodyFile::~CBodyFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CBodyFile::Fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            PlatformError::Raise(PlatformError::FromErrno(errno));
        pos_ = 0;
        end_ = static_cast<size_t>(n);
        return n > 0;
    }
}

size_t CBodyFile::Read(char* data, size_t size) {
    size_t out = 0;
    // given_ caps the output at the counted size, so bytes added to the file after counting are
    // never sent.
    while (out < size && given_ < size_) {
        if (pos_ == end_ && !Fill())
            PlatformError::Raise(kInputPastEndOfFile);
        const char c = buffer_[pos_++];
        if (!IsLineBreak(c)) {
            data[out++] = c;
            ++given_;
        }
    }
    return out;
}

void CBodyFile::Rewind() {
    if (::lseek(fd_, 0, SEEK_SET) < 0)
        PlatformError::Raise(PlatformError::FromErrno(errno));
    given_ = 0;
    pos_ = end_ = 0;
}
