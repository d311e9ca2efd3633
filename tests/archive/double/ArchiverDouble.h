// A stand-in archiver library for tests: a real shared library that exports
// the entry points of ArchiverApi.h under the prefix it was built with,
// records every call, serves a scripted listing and notices when two threads
// are inside it at once.
//
// Control interface (C linkage, unprefixed, reached through dlopen of the
// same file; TArchiverDouble below wraps it):
//   VolnixDouble_Reset()                  forget calls, listing and scripted results
//   VolnixDouble_AddEntry(record)         append an entry to the listing; the
//                                         record's times and 64-bit sizes answer
//                                         the optional Get...Ex functions
//   VolnixDouble_SetResult(name, value)   the function (suffix, "Main" for the
//                                         main function) returns value and does
//                                         nothing else; OpenArchive 0 fails
//   VolnixDouble_SetOutput(text)          a scripted result of the main
//                                         function comes with text written
//                                         into a given output buffer
//   VolnixDouble_SetDelayMs(ms)           every call sleeps this long
//   VolnixDouble_HoldMain(n)              the next n calls of the main function
//                                         wait, once recorded, until released
//   VolnixDouble_HeldMain()               how many calls wait there now
//   VolnixDouble_ReleaseMain()            lets every waiting call go on and
//                                         holds no further ones (Reset too)
//   VolnixDouble_CallCount(), VolnixDouble_Call(i)
//                                         the recorded calls, "Name\targ\targ..."
//   VolnixDouble_MaxInside()              most threads seen inside at once
//   VolnixDouble_MaxInsideOne()           most threads seen inside calls on one
//                                         archive at once (the path opened, or
//                                         a command line's first quoted text)
// Besides, every call is appended as "<prefix>:Name\targs" to the file named
// by the environment variable VOLNIX_DOUBLE_LOG when it is set.
//
// Behaviour: the main function answers 0 and writes "ok" into a given output
// buffer; with an enumeration callback registered it first calls it once per
// listed entry (records "EnumMember\t<answer>") and stops at a 0 answer.
// OpenArchive answers a fresh handle; FindFirst and FindNext walk the
// listing and answer -1 at its end; CheckArchive answers 1 and
// GetArchiveType 0 unless scripted; PasswordDialog writes "secret".
//
// Build variants leave entry points out: DOUBLE_OMIT_OPTIONAL (owner window,
// times, sizes, member enumeration) or DOUBLE_OMIT_<suffix> for one.
#pragma once

#include "volnix-abi/ArchiverApi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

class TArchiverDouble {
public:
    // path: the library file of one variant, as built under VOLNIX_DOUBLE_DIR.
    explicit TArchiverDouble(const std::string& path)
        : FHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!FHandle)
            throw std::runtime_error("cannot open test double " + path);
        Reset();
    }
    ~TArchiverDouble() { dlclose(FHandle); }
    TArchiverDouble(const TArchiverDouble&) = delete;
    TArchiverDouble& operator=(const TArchiverDouble&) = delete;

    void Reset() { Fn<void (*)()>("VolnixDouble_Reset")(); }
    void AddEntry(const TIndivisualInfo& record) {
        Fn<void (*)(const TIndivisualInfo*)>("VolnixDouble_AddEntry")(&record);
    }
    void SetResult(const std::string& function, int value) {
        Fn<void (*)(const char*, int)>("VolnixDouble_SetResult")(function.c_str(), value);
    }
    void SetOutput(const std::string& text) {
        Fn<void (*)(const char*)>("VolnixDouble_SetOutput")(text.c_str());
    }
    void SetDelayMs(int ms) { Fn<void (*)(int)>("VolnixDouble_SetDelayMs")(ms); }
    void HoldMain(int calls) { Fn<void (*)(int)>("VolnixDouble_HoldMain")(calls); }
    int HeldMain() { return Fn<int (*)()>("VolnixDouble_HeldMain")(); }
    void ReleaseMain() { Fn<void (*)()>("VolnixDouble_ReleaseMain")(); }
    // Waits until calls of the main function are held (false after 10 s).
    bool WaitUntilHeld(int calls) {
        for (int i = 0; i < 2000 && HeldMain() < calls; ++i)
            usleep(5000);
        return HeldMain() >= calls;
    }
    int MaxInside() { return Fn<int (*)()>("VolnixDouble_MaxInside")(); }
    int MaxInsideOne() { return Fn<int (*)()>("VolnixDouble_MaxInsideOne")(); }

    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        int count = Fn<int (*)()>("VolnixDouble_CallCount")();
        auto call = Fn<const char* (*)(int)>("VolnixDouble_Call");
        for (int i = 0; i < count; ++i)
            calls.emplace_back(call(i));
        return calls;
    }
    // The argument text of every call of one function ("" when it has none).
    std::vector<std::string> CallsOf(const std::string& function) {
        std::vector<std::string> found;
        for (const std::string& call : Calls()) {
            if (call == function)
                found.emplace_back();
            else if (call.rfind(function + '\t', 0) == 0)
                found.push_back(call.substr(function.size() + 1));
        }
        return found;
    }

private:
    template <typename F> F Fn(const char* name) {
        void* f = dlsym(FHandle, name);
        if (!f)
            throw std::runtime_error(std::string("test double lacks ") + name);
        return reinterpret_cast<F>(f);
    }
    void* FHandle;
};
