// Shared by the event queue tests: control files written as the desk writes them, documents from
// real producers, and a manager whose boards run on its virtual clock.
#pragma once

#include "common/cas/control_file.h"
#include "manager/core/pagefile.h"
#include "manager/core/private_functions.h"
#include "manager/tests/e2e.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace tasks {

using Bytes = std::vector<uint8_t>;

struct Document {
    std::string path;
    uint8_t type = cas::kFileAscii;
    uint8_t wide = 0;
};

// A task control file: the 383-byte header, the cover text and its NUL (none for a poll), one
// record per document.
struct Task {
    uint8_t type = cas::kEventSend;
    uint8_t transfer = cas::kTransferStandard;
    std::string phone = "555-0102", destination = "Bob", sender = "Alice", logo, application = "FAX";
    std::string cover;
    bool coverPage = false;
    uint16_t date = 0, time = 0;
    std::vector<Document> documents;

    Bytes bytes() const {
        cas::ControlFile f;
        cas::ControlFileHeader& h = f.header;
        h.eventType = type;
        h.transferType = transfer;
        h.eventDate = date;
        h.eventTime = time;
        h.fileCount = uint16_t(documents.size());
        h.coverPage = coverPage ? 1 : 0;
        cas::setField(h.phoneNumber, phone);
        cas::setField(h.destinationName, destination);
        cas::setField(h.senderName, sender);
        cas::setField(h.logoPath, logo);
        cas::setField(h.applicationTag, application);
        if (type != cas::kEventPolledReceive) f.setCoverText(cover);
        for (const Document& d : documents) {
            cas::FileTransferRecord r{};
            r.fileType = d.type;
            r.textSize = d.wide;
            cas::setField(r.path, d.path);
            f.records.push_back(r);
        }
        return cas::writeControlFile(f);
    }
};

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

inline Bytes readDescriptor(int fd) {
    Bytes out;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    ::close(fd);
    return out;
}

inline std::string textLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + " of the text\r\n";
    return text;
}

inline int shell(const std::string& command) {
    return std::system(command.c_str());
}

class TaskTest : public e2e::ManagerTest {
protected:
    using e2e::ManagerTest::ManagerTest;

    // A file in the test's folder.
    std::string file(const std::string& name, const std::string& contents) {
        return dir_.write(name, contents);
    }
    std::string file(const std::string& name, const Bytes& contents) {
        writeFile(dir_.file(name), contents);
        return dir_.file(name);
    }
    std::string path(const std::string& name) const { return dir_.file(name); }

    // A black bar on white of `width` x `height` dots, made by netpbm.
    std::string pcx(const std::string& name, int width, int height) {
        const std::string out = dir_.file(name);
        EXPECT_EQ(shell("pbmmake -black " + std::to_string(width) + " " + std::to_string(height) +
                        " | ppmtopcx > " + out + " 2>/dev/null"),
                  0);
        return out;
    }

    int16_t submit(casctl::Client& client, const Task& task, const std::string& name = "task.ctl") {
        int16_t handle = 0;
        return client.submit(file(name, task.bytes()), handle);
    }

    // Moves the virtual clock on; the boards work meanwhile.
    void advance(uint32_t seconds) { ASSERT_EQ(cas::CasAdvanceClock(seconds, admin().connection()), 0); }

    cas::ControlFileHeader header(casctl::Client& client, int16_t handle, uint8_t* flag = nullptr) {
        cas::ControlFileHeader h{};
        uint8_t f = 0;
        EXPECT_EQ(client.readEvent(handle, h, f), 0) << "event " << handle;
        if (flag) *flag = f;
        return h;
    }

    // The handles of the events of `queue` that `client` sees, in queue order.
    std::vector<int16_t> handles(casctl::Client& client, uint8_t queue) {
        std::vector<int16_t> out;
        cas::ControlFileHeader h{};
        int16_t handle = 0;
        uint8_t flag = 0;
        int16_t ax = client.findEvent(handle, queue, 1, h, flag);
        while (ax == 0) {
            out.push_back(handle);
            ax = client.stepEvent(queue, h, handle, flag);
        }
        EXPECT_EQ(ax, manager::kErrNoFurtherEvent);
        return out;
    }

    Bytes eventFile(casctl::Client& client, int16_t handle, uint16_t number) {
        int fd = -1;
        EXPECT_EQ(client.openFile(handle, number, fd), 0) << "event " << handle << " file " << number;
        return fd >= 0 ? readDescriptor(fd) : Bytes();
    }

    // Sets a user's rights word and board masks, as an administrator does in the user window.
    void setRights(const std::string& name, uint16_t rights, uint16_t sendBoards = 0xFFFF,
                   uint16_t receiveBoards = 0xFFFF) {
        cas::UserRecord u{};
        uint16_t cx = 0;
        ASSERT_EQ(admin().findUser(0xFF00, name, u, cx), 0);
        u.rights = rights;
        u.boardMask1 = sendBoards;
        u.boardMask2 = receiveBoards;
        ASSERT_EQ(admin().writeUser(u), 0);
    }

    testsupport::TempDir dir_;
};

} // namespace tasks
