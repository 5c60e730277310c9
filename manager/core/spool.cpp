// Documents in DIR/docs. A file is written before the transaction that names it commits and
// removed after the transaction that drops it commits; whatever a kill leaves between the two is
// swept away at the next start.
#include "manager/core/call.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

namespace manager {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

int64_t Manager::storeDocument(std::span<const uint8_t> bytes, int type, int pages) {
    uint8_t random[8];
    randombytes_buf(random, sizeof random);
    char name[24];
    std::snprintf(name, sizeof name, "d%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    const std::string path = spool_ + "/docs/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("cannot create " + path + ": " + std::strerror(errno));
        return 0;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 || !written) {
        log("cannot write " + path + ": " + std::strerror(errno));
        ::unlink(path.c_str());
        return 0;
    }
    if (!db_.prepare("INSERT INTO documents(file, size, type, pages) VALUES(?1, ?2, ?3, ?4)")
             .bind(1, name)
             .bind(2, int64_t(bytes.size()))
             .bind(3, type)
             .bind(4, pages)
             .run()) {
        ::unlink(path.c_str());
        return 0;
    }
    written_.push_back(name);
    return db_.lastInsertId();
}

std::optional<DocumentRow> Manager::loadDocument(int64_t id) {
    Statement s = db_.prepare("SELECT id, file, size, type, pages FROM documents WHERE id = ?1");
    s.bind(1, id);
    std::optional<DocumentRow> d;
    if (s.step())
        d = DocumentRow{s.integer(0), s.text(1), s.integer(2), int(s.integer(3)), int(s.integer(4))};
    return d;
}

bool Manager::readDocument(int64_t id, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::optional<DocumentRow> d = loadDocument(id);
    if (!d) return false;
    int fd = ::open((spool_ + "/docs/" + d->file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(size_t(d->size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return got == bytes.size();
}

bool Manager::dropUnusedDocuments(const std::vector<int64_t>& candidates) {
    for (int64_t id : std::set<int64_t>(candidates.begin(), candidates.end())) {
        if (id == 0) continue;
        Statement used = db_.prepare("SELECT EXISTS(SELECT 1 FROM event_files WHERE document = ?1) OR "
                                      "EXISTS(SELECT 1 FROM events WHERE logo = ?1) OR EXISTS(SELECT 1 FROM "
                                      "station_files WHERE document = ?1) "
                                      "OR EXISTS(SELECT 1 FROM incoming WHERE document = ?1)");
        used.bind(1, id);
        if (!used.step()) return false;
        if (used.integer(0) != 0) continue;
        std::optional<DocumentRow> d = loadDocument(id);
        if (!d) continue;
        if (!db_.prepare("DELETE FROM documents WHERE id = ?1").bind(1, id).run()) return false;
        dropped_.push_back(d->file);
    }
    return true;
}

Manager::SpoolChange::SpoolChange(Manager& manager)
    : manager_(manager), transaction_(manager.db_), outerLog_(manager.pendingLog_) {
    manager_.dropped_.clear();
    manager_.written_.clear();
    manager_.pendingLog_ = &log_;
}

Manager::SpoolChange::~SpoolChange() {
    manager_.pendingLog_ = outerLog_;
    if (!committed_) {
        for (const std::string& file : manager_.written_) ::unlink((manager_.spool_ + "/docs/" + file).c_str());
    } else {
        for (const std::string& file : manager_.dropped_) ::unlink((manager_.spool_ + "/docs/" + file).c_str());
        for (const std::string& line : log_) manager_.log(line);
    }
    manager_.dropped_.clear();
    manager_.written_.clear();
}

bool Manager::SpoolChange::commit() {
    committed_ = transaction_.commit();
    return committed_;
}

void Manager::removeOrphanFiles() {
    std::set<std::string> known;
    Statement s = db_.prepare("SELECT file FROM documents");
    while (s.step()) known.insert(s.text(0));
    const bool ok = !s.failed();
    if (!ok) return;
    DIR* dir = ::opendir((spool_ + "/docs").c_str());
    if (!dir) return;
    int removed = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || known.count(name)) continue;
        if (::unlink((spool_ + "/docs/" + name).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    if (removed) log("removed " + std::to_string(removed) + " document files no event uses");
}

int Manager::sealedFile(const std::vector<uint8_t>& bytes) {
    int fd = ::memfd_create("cas-control-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace manager
