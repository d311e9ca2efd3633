// The single-instance check and the hand-over of a second instance's
// parameters to the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HandOverChannel.h"
#include "platform/InstanceLock.h"

class TMainWindow;

// The tag by which the receiver tells a hand-over from other messages.
constexpr uint32_t HandOverTag = 1;

// The running program's file name, extension included: copies under other
// names do not see each other.
std::string InstanceLockName();

// The instance check. Holds and returns the lock when no other instance runs;
// otherwise hands params over to the running instance and returns nullptr,
// after which the process ends with exit code 0.
std::unique_ptr<TInstanceLock> CheckInstance(const std::vector<std::string>& params);

// The parameters joined by single spaces; one that contains a space, a
// character with a code from 1 to 31 or a double quote is enclosed in double
// quotes with its quotes doubled. Multibyte characters are stepped over whole.
std::string BuildHandOverText(const std::vector<std::string>& params);
// The receiver's reading of such a text: runs of codes 1 to 32 separate; a
// parameter that starts with a quote runs to its closing quote ("" stands for
// one quote); any other runs to the next code of 32 or less.
std::vector<std::string> SplitHandOverText(const std::string& text);

// Sends params, each made a full path against the current folder, to the
// first instance's main window and waits until it has handled them; drops
// them silently when there is no window to receive them.
void SendParamsToFirstInstance(const std::vector<std::string>& params);

// The main window's handling of a received message: false (not handled) when
// its tag is not HandOverTag. An empty text asks "終了しますか？" and ends the
// program on OK, shows the window on Cancel; otherwise each parameter goes to
// OpenAndBrowse in order.
bool HandleHandOver(const THandOverMessage& message, TMainWindow& window);
