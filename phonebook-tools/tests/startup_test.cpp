// The programs' start-up against a stand-in manager on the real transport: every answer of the
// workstation manager check, and a session that cannot be opened.
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "common/cas/install_words.h"
#include "common/cas/phonebook_items.h"
#include "host/cas/transport.h"
#include "tests/support/casd_fixture.h"

namespace {

// Serves the socket from a thread of its own for as long as the object lives, so a program can be
// run against it meanwhile. The two constructor arguments fix the AX values that go back for the
// check and for the session open.
class StandInManager {
public:
    StandInManager(const std::string& dir, uint16_t checkAnswer, int16_t openResult)
        : checkAnswer_(checkAnswer), openResult_(openResult) {
        std::string error;
        listening_ = server_.listen(dir + "/cas-203.sock", error);
        // Started last, once the answers and server_ are initialised, because the handler reads
        // them through `this`.
        thread_ = std::thread(
            [this] { server_.run([this](cas::Request& r) { return answer(r); }, [](uint64_t) {}); });
    }
    ~StandInManager() {
        // The stop comes first so that run() can return and the join can finish. A std::thread
        // destroyed while still joinable would end the whole test program.
        server_.stop();
        thread_.join();
    }
    bool listening() const { return listening_; }

private:
    cas::Reply answer(cas::Request& request) {
        cas::Reply reply;
        // Registers and buffer go back as they came unless a case below changes them.
        reply.regs = request.regs;
        reply.buffer = request.buffer;
        switch (request.regs.al()) {
        case 0x00:
            reply.regs.ax = checkAnswer_;
            reply.regs.bx = 0x0103;
            break;
        case 0x90:
            // A negative error code travels as its 16-bit pattern; -1 would go out as 0xFFFF.
            reply.regs.ax = uint16_t(openResult_);
            reply.regs.bx = 1;
            // Four bytes, the NUL included, land at offsets 5 to 8; the size test keeps them
            // inside the buffer. The name comes back in the program's "Accessing phonebook"
            // message.
            if (reply.buffer.size() > 9) std::copy_n("SRV", 4, reply.buffer.begin() + 5);
            break;
        default:
            reply.regs.ax = 0;
            break;
        }
        return reply;
    }
    uint16_t checkAnswer_;
    int16_t openResult_;
    cas::Server server_;
    std::thread thread_;
    bool listening_ = false;
};

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // directory and socket.
        dir = std::filesystem::temp_directory_path() / ("pbstart-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    testsupport::RunResult run(const std::string& program, std::vector<std::string> args) {
        testsupport::RunOptions options;
        options.env = {"DOSHOST_CAS_DIR=" + dir.string()};
        options.directory = dir.string();
        return testsupport::runProgram(testsupport::Casd::binary(program), args, options);
    }
    std::filesystem::path dir;
};

TEST_F(StartupTest, NoManagerListening) {
    auto r = run("txtbook", {"PEOPLE"});
    EXPECT_EQ(r.status, 1);
    // Comparing the whole output shows that the banner comes before the check and that nothing
    // follows the refusal.
    EXPECT_EQ(r.out, "\nTXTBOOK, Version 2.1\nLoads delimited text files into the server phonebook.\n\n"
                     "TXTBOOK: No CAS Resident Manager found.\n");
}

TEST_F(StartupTest, EveryAnswerOfTheWorkstationCheck) {
    struct Case {
        uint16_t answer;
        const char* message;
    };
    const Case cases[] = {
        {0xCB00, "No CAS Resident Manager found."},
        {0xCB01, "No CAS Resident Manager found."},
        {0xCB02, "Unknown response 02 from CAS Resident Manager."},
        {0xCBFF, "CAS Resident Manager is not NDX."},
        {cas::kSwitchedOff, "Cannot access server, NDX is switched off!"},
    };
    for (const Case& c : cases) {
        for (const char* program : {"txtbook", "binbook"}) {
            // Made anew for each program and destroyed at the end of the pass, so the next one can
            // listen on the same socket path.
            StandInManager manager(dir.string(), c.answer, 0);
            ASSERT_TRUE(manager.listening());
            auto r = run(program, {"X"});
            std::string prefix = program == std::string("txtbook") ? "TXTBOOK: " : "BINBOOK: ";
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_NE(r.out.find("\n" + prefix + c.message + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Done."), std::string::npos);
        }
    }
}

TEST_F(StartupTest, SessionOpenFailureAndSuccess) {
    {
        // The inner block ends this manager before the second one listens on the same path.
        StandInManager manager(dir.string(), cas::kWorkstationAck, cas::kPbNoSessions);
        auto r = run("binbook", {"X"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("BINBOOK: CAS error 'no sessions available' while opening phonebook.\n"),
                  std::string::npos)
            << r.out;
    }
    StandInManager manager(dir.string(), cas::kWorkstationAck, 0);
    // The unknown flag is reported and passed over, while /H prints the help and ends the run
    // before the file name after it is looked at.
    auto r = run("txtbook", {"/x", "/H", "NOT-PROCESSED"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("TXTBOOK: Accessing phonebook on server 'SRV'.\n"
                         "TXTBOOK: Unrecognized command line flag '/x' ignored.\nUsage:\n\tTXTBOOK [flags]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\t/H,/?\tShow this brief help text.\nTXTBOOK: Done.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("NOT-PROCESSED"), std::string::npos);
}

TEST_F(StartupTest, UsageWithoutArguments) {
    auto r = run("binbook", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("BINBOOK, Version 2.1\n"), std::string::npos);
    EXPECT_NE(r.out.find("Usage:\n\tBINBOOK [flags] [d:][path]filename[.PB] [[d:][path]filename[.PB] ..]\n"),
              std::string::npos);
    // No manager runs here, so a status of 0 without this message shows that the usage text does
    // not depend on the check.
    EXPECT_EQ(r.out.find("No CAS"), std::string::npos);
}

} // namespace
