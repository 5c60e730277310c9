// What every CAS call goes through: a connection to one manager (its multiplex number and the
// transport that carries the call) and the program's way of naming files, which turns a
// document name into a descriptor for the manager and a descriptor from the manager into a
// handle of the program.
//
// DOS programs use the process connection: the process's socket per multiplex number, DOS
// paths through the drive map, DOS handles. casctl and the tests hold connections of their
// own, on a socket of their own (to speak as a given user), with host paths and descriptors.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/cas/transport.h"

namespace cas {

// Carries one call. With no manager behind it the registers come back as they went.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
                      int* receivedDescriptor) = 0;
    // A call without descriptors sent ahead of its answer; `receive` gives the answers in the
    // order sent (the registers as they went for one that got none), and no plain call comes
    // between. A transport that cannot send ahead makes each call when its answer is asked for.
    virtual void send(const Registers& regs, std::span<const uint8_t> buffer);
    virtual void receive(Registers& regs, std::span<uint8_t> buffer);

private:
    std::deque<std::pair<Registers, std::vector<uint8_t>>> ahead_;
};

// The process's connections, one per multiplex number, made again when the manager restarts.
class ProcessTransport : public Transport {
public:
    void call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
              int* receivedDescriptor) override;
    void send(const Registers& regs, std::span<const uint8_t> buffer) override;
    void receive(Registers& regs, std::span<uint8_t> buffer) override;
};

// A socket of its own, introduced as a given CAS user (honoured by a manager in test mode),
// made again when the manager ended it between calls.
class SocketTransport : public Transport {
public:
    // False when nothing answers at `path` or the socket folder cannot be trusted.
    bool open(const std::string& path, std::string_view claimedUser);
    void close() {
        socket_.close();
        path_.clear();
    }
    void call(Registers& regs, std::span<uint8_t> buffer, std::span<const int> descriptors,
              int* receivedDescriptor) override;
    // The manager found at the last open speaks another protocol version.
    const Connection& socket() const { return socket_; }

private:
    Connection socket_;
    std::string path_, claimedUser_;
};

// How a program names its files.
class FileNaming {
public:
    virtual ~FileNaming() = default;
    // Opens `name` for reading, to hand it to the manager: 0 and `descriptor`, or the DOS
    // error code negated. The descriptor is given back through `close`.
    virtual int16_t open(std::string_view name, int& descriptor) = 0;
    virtual void close(int descriptor) = 0;
    // The host path the manager is told for `name`, and the program's name for a host path
    // the manager gives.
    virtual std::string hostName(std::string_view name) = 0;
    virtual std::string programName(std::string_view host) = 0;
    // Takes over a descriptor the manager handed back: 0 and the program's `handle`, or the
    // DOS error code negated (the descriptor is closed then).
    virtual int16_t adopt(int descriptor, int16_t& handle) = 0;
};

// DOS paths through the drive map, opened deny-write while the manager copies them; DOS handles.
class DosFileNaming : public FileNaming {
public:
    int16_t open(std::string_view name, int& descriptor) override;
    void close(int descriptor) override;
    std::string hostName(std::string_view name) override;
    std::string programName(std::string_view host) override;
    int16_t adopt(int descriptor, int16_t& handle) override;

private:
    std::map<int, int> handles_; // descriptor -> the DOS handle behind it
};

// Host paths, and DOS paths that the drive map resolves; handles are the host descriptors.
class HostFileNaming : public FileNaming {
public:
    int16_t open(std::string_view name, int& descriptor) override;
    void close(int descriptor) override;
    std::string hostName(std::string_view name) override;
    std::string programName(std::string_view host) override;
    int16_t adopt(int descriptor, int16_t& handle) override;
};

class ManagerConnection {
public:
    ManagerConnection(std::unique_ptr<Transport> transport, std::unique_ptr<FileNaming> naming,
                      uint8_t multiplex);

    uint8_t multiplex() const { return multiplex_; }
    void setMultiplex(uint8_t multiplex) { multiplex_ = multiplex; }
    Transport& transport() { return *transport_; }
    FileNaming& naming() { return *naming_; }

    // Issues function `al` with AH = the multiplex number and the other registers as given;
    // `buffer` is the DS:DX area, sent and overwritten with the manager's copy.
    void call(uint8_t al, Registers& regs, std::span<uint8_t> buffer = {},
              std::span<const int> descriptors = {}, int* receivedDescriptor = nullptr);
    // Function `al` sent ahead of its answer, and the answers in the order sent (see Transport).
    void send(uint8_t al, Registers regs, std::span<const uint8_t> buffer);
    void receive(Registers& regs, std::span<uint8_t> buffer);
    // The same for a call whose only answer is AX: returns it as the signed result.
    int16_t callForResult(uint8_t al, Registers regs, std::span<uint8_t> buffer = {});

    // The file that the last call handing over files could not open or read (it then failed
    // before the manager was asked); empty after one that got through.
    const std::string& unopenedFile() const { return unopenedFile_; }
    void setUnopenedFile(std::string name) { unopenedFile_ = std::move(name); }

private:
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<FileNaming> naming_;
    uint8_t multiplex_;
    std::string unopenedFile_;
};

// The process's connection: the process transport, DOS file names, multiplex CBh until the
// program's options say otherwise.
ManagerConnection& processConnection();

// Files opened for one call, handed back to their naming when the call is done (the manager
// keeps its own copies).
class HandedFiles {
public:
    // Starts a call that hands over files: the connection forgets the last unopened file.
    explicit HandedFiles(ManagerConnection& via) : via_(via) { via_.setUnopenedFile({}); }
    ~HandedFiles();
    HandedFiles(const HandedFiles&) = delete;
    HandedFiles& operator=(const HandedFiles&) = delete;
    // Opens `name` through the connection's naming; on failure remembers it as the unopened file.
    int16_t open(std::string_view name);
    int last() const { return descriptors_.back(); }
    std::span<const int> descriptors() const { return descriptors_; }

private:
    ManagerConnection& via_;
    std::vector<int> descriptors_;
};

} // namespace cas
