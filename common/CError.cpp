/*
 * Holds one error record (number, source, description, severity) that callers fill in several
 * ways. Raise sets the fields as given. RaiseMsg looks the text up by number, reads a severity
 * digit from it, fills in its placeholders and may throw the record as a RuntimeError. The
 * RecordError functions turn a caught exception into a record, but only when none is held yet, so
 * the first failure survives. AddCallStack prepends each caller's name, so the outermost caller
 * ends up first in the source.
 */
#include "common/CError.h"

#include "common/Messages.h"

CError::CError() {
    Clear();
}

// Prepends, so the outermost caller ends up first: with a title T, a source "[T:Inner]" followed
// by AddCallStack("Outer") becomes "[T:Outer][T:Inner]".
void CError::AddCallStack(const std::string& in_err_src) {
    err_src = "[" + AppTitle() + ":" + in_err_src + "]" + err_src;
}

void CError::AddDebugInfo(const std::string& debug_info) {
    if (!debug_info.empty())
        err_src += "[DEBUG=" + debug_info + "]";
}

void CError::Clear() {
    err_no = 0;
    err_src.clear();
    err_desc.clear();
    err_severity = 0;
}

void CError::Copy(const CError& c) {
    err_no = c.err_no;
    err_src = c.err_src;
    err_desc = c.err_desc;
    err_severity = c.err_severity;
}

void CError::CopyFromRuntimeError(const RuntimeError& err_obj, const std::string& in_err_src) {
    err_no = err_obj.number;
    err_src = err_obj.source;
    err_desc = err_obj.description;
    err_severity = 3;
    AddCallStack(in_err_src);
}

void CError::CopyFromRuntimeError(const std::string& in_err_src) {
    err_no = 0;
    err_src.clear();
    err_desc.clear();
    err_severity = 3;
    AddCallStack(in_err_src);
}

void CError::Raise(int32_t in_err_no, const std::string& in_err_src, const std::string& in_err_desc,
                   uint8_t in_err_severity) {
    err_no = in_err_no;
    err_src = in_err_src;
    err_desc = in_err_desc;
    err_severity = in_err_severity;
}

void CError::RaiseMsg(int32_t in_err_no, const std::string& in_err_src,
                      const std::vector<std::string>& arg_list) {
    err_desc.clear();
    err_no = in_err_no;
    err_src = AppTitle() + ":" + in_err_src;
    // A message row starts with a severity digit and one more character; the text itself begins at
    // index 2. For example, "2 file ^1 missing" with {"a.pdf"} gives severity 2 and "File a.pdf
    // missing".
    if (const char* row = Messages::Find(err_no))
        err_desc = row;
    if (!err_desc.empty()) {
        bool severity_read = false;
        const char first = err_desc[0];
        // Without a leading digit, the severity keeps its old value and no placeholders are
        // filled, but the first two characters are still dropped.
        if (first >= '0' && first <= '9') {
            err_severity = static_cast<uint8_t>(first - '0');
            severity_read = true;
        }
        err_desc = err_desc.size() > 2 ? err_desc.substr(2) : std::string();
        if (severity_read) {
            // Placeholders are two characters, so only ^1 to ^9 can be filled in.
            for (size_t i = 0; i < arg_list.size() && i < 9; ++i) {
                const std::string placeholder{'^', static_cast<char>('1' + i)};
                // Only the first occurrence of each placeholder is replaced.
                const size_t at = err_desc.find(placeholder);
                if (at != std::string::npos)
                    err_desc.replace(at, placeholder.size(), arg_list[i]);
            }
        }
        if (!err_desc.empty() && err_desc[0] >= 'a' && err_desc[0] <= 'z')
            err_desc[0] = static_cast<char>(err_desc[0] - 'a' + 'A');
    } else {
        err_desc = "Message #" + std::to_string(err_no) + " not found.";
    }
    if (raise_runtime_error)
        RaiseRuntimeError();
}

void CError::RaiseRuntimeError() const {
    int32_t number = err_no;
    // The addition is done unsigned so that it wraps: 5 becomes 0x80040005, which is negative once
    // it is an int32_t again.
    if (convert_to_obj_err)
        number = static_cast<int32_t>(static_cast<uint32_t>(number) + 0x80040000u);
    throw RuntimeError(number, err_src, err_desc);
}

CError& SharedError() {
    static CError shared;
    return shared;
}

// Once err already holds an error, later exceptions leave it untouched, so the first cause is the
// one kept.
void RecordError(CError& err, const RuntimeError& e, const std::string& proc) {
    if (!err.IsError())
        err.CopyFromRuntimeError(e, proc);
}

void RecordError(CError& err, const std::exception& e, const std::string& proc) {
    if (const auto* rt = dynamic_cast<const RuntimeError*>(&e)) {
        RecordError(err, *rt, proc);
        return;
    }
    // Any exception that is not a RuntimeError is recorded as number 51, with its what() text in
    // the description.
    if (!err.IsError())
        err.CopyFromRuntimeError(
            RuntimeError(51, ProgramName(), std::string("Internal error: ") + e.what()), proc);
}
