// The sample dialog run headless through a key script: its screen dump is what a person sees.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The dialog just before Enter: a name typed, two boxes checked, "Fine" chosen, OK focused.
const char* const kDialog = R"( Fax demo
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒┌─ Sample dialog ──────────────────────────────────────┐▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│  Name: Morgan                                        │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│  Options                     Resolution              │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│  [X] Cover page              ( ) Standard            │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│  [ ] Log the call            (•) Fine                │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│  [X] Print a copy            ( ) Super fine          │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│              ►  OK  ◄▄         Cancel  ▄             │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│               ▀▀▀▀▀▀▀▀        ▀▀▀▀▀▀▀▀▀▀             │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒│                                                      │▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒└──────────────────────────────────────────────────────┘▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒
Accept and close
)";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct DemoRun {
    int status = -1;
    std::string out;
};

DemoRun runDemo(const fs::path& dir, const std::string& keys, const std::string& name = "uidemo") {
    const std::string program = std::string(SUITE_TEST_BIN_DIR) + "/" + name;
    const std::string command = "cd '" + dir.string() +
                                "' && DOSHOST_DISPLAY=headless DOSHOST_CLOCK=virtual " +
                                "DOSHOST_DUMP=" + (dir / "screen").string() + " DOSHOST_KEYS='" + keys +
                                "' '" + program + "' >out.txt 2>err.txt";
    DemoRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "out.txt");
    return r;
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("uidemo-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The attribute of a cell in a dump.
    int attr(const std::string& dump, int column, int row) {
        std::istringstream lines(dump);
        std::string line;
        for (int r = 0; r <= row; ++r) std::getline(lines, line);
        return std::stoi(line.substr(column * 2, 2), nullptr, 16);
    }
    fs::path dir_;
};

TEST_F(Demo, TheSampleDialogLooksAsItShouldAndReportsTheChoices) {
    const DemoRun r =
        runDemo(dir_, "Morgan{Tab}{Space}{Down}{Down}{Space}{Tab}{Down}{Tab}{snap dialog}{Enter}");
    ASSERT_EQ(r.status, 0) << slurp(dir_ / "err.txt");
    EXPECT_EQ(r.out, "result=13 name=Morgan cover=1 log=0 print=1 resolution=902\n");
    EXPECT_EQ(slurp(dir_ / "screen-dialog.txt"), kDialog);
    ASSERT_TRUE(fs::exists(dir_ / "screen-dialog.png"));

    const std::string a = slurp(dir_ / "screen-dialog.attr");
    EXPECT_EQ(attr(a, 0, 0), 0x70);  // the title row
    EXPECT_EQ(attr(a, 5, 5), 0x1F);  // the desktop
    EXPECT_EQ(attr(a, 12, 4), 0x30); // the frame
    EXPECT_EQ(attr(a, 68, 5), 0x00); // the shadow over the desktop's shade
    EXPECT_EQ(attr(a, 14, 20), 0x00);
    EXPECT_EQ(attr(a, 13, 20), 0x1F);
    EXPECT_EQ(attr(a, 15, 6), 0x3F); // the hot key of the field's label
    EXPECT_EQ(attr(a, 21, 6), 0x70); // the field, 24 cells
    EXPECT_EQ(attr(a, 44, 6), 0x70);
    EXPECT_EQ(attr(a, 45, 6), 0x30);
    EXPECT_EQ(attr(a, 19, 9), 0x3F); // "C" of "Cover page"
    EXPECT_EQ(attr(a, 20, 9), 0x30);
    EXPECT_EQ(attr(a, 27, 16), 0x0F); // the focused OK button
    EXPECT_EQ(attr(a, 35, 16), 0x30); // its shadow: black on the dialog's background
    EXPECT_EQ(attr(a, 45, 16), 0x7F); // "C" of Cancel
    EXPECT_EQ(attr(a, 46, 16), 0x70);
    EXPECT_EQ(attr(a, 0, 24), 0x07); // the hint line

    // Closed, the window gave the desktop back.
    const std::string after = slurp(dir_ / "screen.txt");
    std::istringstream lines(after);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, " Fax demo");
    std::string shade;
    for (int i = 0; i < 80; ++i) shade += "\u2592";
    for (int row = 1; row < 24; ++row) {
        std::getline(lines, line);
        EXPECT_EQ(line, shade) << row;
    }
}

TEST_F(Demo, EscapeCancelsAndKeepsTheName) {
    const DemoRun r = runDemo(dir_, "Pat{Esc}");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "result=27 name=Your name cover=0 log=0 print=0 resolution=901\n");
}

TEST_F(Demo, TheMouseChoosesAndPressesToo) {
    // Click "Log the call", then "Super fine", then OK.
    const DemoRun r = runDemo(dir_, "{click 16 10}{click 44 11}{click 28 16}");
    ASSERT_EQ(r.status, 0) << slurp(dir_ / "err.txt");
    EXPECT_EQ(r.out, "result=13 name=Your name cover=0 log=1 print=0 resolution=903\n");
}

// The sample desktop with View open and "Sort by" current, over the queue's first page.
const char* const kViewMenu[] = {
    " File  View  Help",
    "▒▒▒▒▒▒┌───────────────┐▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒Queu│ Send queue    │▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒Boards▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒» Fa│ Receive queue │ce of an unusually... ▲▒▒▒▒▒▒» Board 1: idle      ▲▒▒▒▒▒▒",
    "▒▒  Fa│ Log           │ce of an unusually... ■▒▒▒▒▒▒  Board 2: sending   ■▒▒▒▒▒▒",
    "▒▒  Fa├───────────────┤ce of an unusually... ▒▒▒▒▒▒▒  Board 3: receiving ▒▒▒▒▒▒▒",
    "▒▒  Fa│ Sort by       │ce of an unusually... ▒▒▒▒▒▒▒                     ▒▒▒▒▒▒▒",
    "▒▒  Fa└───────────────┘ce of an unusually... ▒▒▒▒▒▒▒                     ▼▒▒▒▒▒▒",
    "▒▒  Fax 006 to the office of an unusually... ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
};

std::vector<std::string> lines(const std::string& dump) {
    std::vector<std::string> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(Demo, TheSampleMenusAndListsLookAsTheyShouldAndReportTheCommands) {
    const DemoRun r = runDemo(dir_,
                              "{A-V}{Down}{Down}{Down}{snap view}{Enter}{Down}{Enter}{End}{snap end}"
                              "{F10}{Right}{Enter}{A-F}{End}{Enter}",
                              "menudemo");
    ASSERT_EQ(r.status, 0) << slurp(dir_ / "err.txt");
    EXPECT_EQ(r.out, "command=441\ncommand=414\n"
                     "result=430 queue=Fax 100 to the office of an unusually long company name boards=0\n");

    const std::vector<std::string> view = lines(slurp(dir_ / "screen-view.txt"));
    ASSERT_EQ(view.size(), 25u);
    for (int row = 0; row < 9; ++row) EXPECT_EQ(view[row], kViewMenu[row]) << row;
    EXPECT_EQ(view[24], "Change the order of the list");
    ASSERT_TRUE(fs::exists(dir_ / "screen-view.png"));
    const std::string a = slurp(dir_ / "screen-view.attr");
    EXPECT_EQ(attr(a, 7, 0), 0x0F);  // the open bar entry
    EXPECT_EQ(attr(a, 1, 0), 0x7F);  // a hot key on the bar
    EXPECT_EQ(attr(a, 8, 6), 0x0F);  // the current entry of the pull-down
    EXPECT_EQ(attr(a, 8, 2), 0x7F);  // the hot key of another one
    EXPECT_EQ(attr(a, 23, 3), 0x08); // the pull-down's shadow over the queue
    EXPECT_EQ(attr(a, 0, 24), 0x07); // the hint line

    // End on the queue: the last page with the thumb at the bottom.
    const std::vector<std::string> end = lines(slurp(dir_ / "screen-end.txt"));
    ASSERT_EQ(end.size(), 25u);
    EXPECT_TRUE(end[3].starts_with("▒▒  Fax 083 to")) << end[3];
    EXPECT_TRUE(end[20].starts_with("▒▒» Fax 100 to")) << end[20];
    EXPECT_EQ(end[19].substr(end[19].find("...") + 3, 4), " ■");
}

} // namespace
