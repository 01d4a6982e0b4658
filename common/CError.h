// The error object: how every procedure records a failure and carries it up the call chain.
#pragma once

#include "common/Error.h"

#include <cstdint>
#include <string>
#include <vector>

class CError {
public:
    CError();

    int32_t err_no = 0;
    std::string err_src;
    std::string err_desc;
    uint8_t err_severity = 0; // 0 none, 1 information, 2 warning, 3 error
    bool raise_runtime_error = true;
    bool convert_to_obj_err = false;

    void AddCallStack(const std::string& in_err_src);
    void AddDebugInfo(const std::string& debug_info);
    void Clear();
    void Copy(const CError& c);
    // Takes number, source and description of a run-time error, severity 3, then adds the frame.
    void CopyFromRuntimeError(const RuntimeError& err_obj, const std::string& in_err_src);
    // The same when there is no current run-time error: only the frame is added.
    void CopyFromRuntimeError(const std::string& in_err_src);
    bool IsError() const { return err_no != 0; }
    void Raise(int32_t in_err_no, const std::string& in_err_src, const std::string& in_err_desc,
               uint8_t in_err_severity);
    // Fills the object from the message table and raises it when raise_runtime_error is set.
    void RaiseMsg(int32_t in_err_no, const std::string& in_err_src,
                  const std::vector<std::string>& arg_list = {});
    [[noreturn]] void RaiseRuntimeError() const;
};

// The program's one shared error object.
CError& SharedError();

// The usual handler body: copy a run-time error into the shared object unless it already holds
// one, and add the procedure's frame.
void RecordError(CError& err, const RuntimeError& e, const std::string& proc);
void RecordError(CError& err, const std::exception& e, const std::string& proc);
