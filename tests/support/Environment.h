// An environment variable set, or removed, for the life of the object.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

class TEnvironmentScope {
public:
    // No value removes the variable.
    TEnvironmentScope(std::string name, const std::optional<std::string>& value)
        : FName(std::move(name)) {
        if (const char* old = getenv(FName.c_str()))
            FSaved = old;
        Set(value);
    }
    ~TEnvironmentScope() { Set(FSaved); }
    TEnvironmentScope(const TEnvironmentScope&) = delete;
    TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

private:
    void Set(const std::optional<std::string>& value) const {
        value ? setenv(FName.c_str(), value->c_str(), 1) : unsetenv(FName.c_str());
    }
    std::string FName;
    std::optional<std::string> FSaved;
};
