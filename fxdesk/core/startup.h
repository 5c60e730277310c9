// fxdesk's entry and life cycle: options, colour set, the connection to the fax manager, one
// of the three modes, and the tidying up at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxdesk {

enum ColourSet : int { kColourSet = 0, kBlackAndWhiteSet = 1, kMonochromeSet = 2 };

// What the start-up options ask for. Fields left unset keep the session's values.
struct StartOptions {
    int colourSet = -1; // -1: from the video mode
    int multiplex = -1; // -1: unchanged
    std::string configName;
    bool configNameSet = false;
    bool configNameTooLong = false;
    int sendIndex = 0; // 0: interactive mode
    bool phonebookTest = false;
    long testFirst = 0, testCount = 0;
    bool usage = false;
    std::string billingPrefix, phonePrefix;
    bool billingPrefixSet = false, phonePrefixSet = false;
    bool appendBilling = false, noPause = false, noUser = false;
};

// Reads the start-up options of `args` (args[0] is the program).
StartOptions ParseOptions(const std::vector<std::string>& args);

// The program's main routine; the exit status.
int FxdeskMain(int argc, char** argv);

// The installation check and what the manager tells about the user and the CAS directory.
bool ConnectResidentManager();

// Fills the toolkit's colour roles with one of the three sets.
void SetColourSet(int set);

void InstallBreakHandlers();
void RemoveBreakHandler();

} // namespace fxdesk
