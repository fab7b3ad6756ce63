#include "web/src/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qweb {

namespace {

// The message in account_name_problem spells out this limit, so both change together.
constexpr size_t kLongestName = 64;
// An accounts file is a few lines; anything far larger is not one.
constexpr off_t kLargestFile = 1 << 20;

// Callers pass errno right after the failing call, before another call can overwrite it.
std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes a descriptor on every way out.
class Descriptor {
 public:
  // Takes a failed open's -1 as well; callers test get() before use.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // Copying would let two objects close the same descriptor.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error shows here).
  int close_now() {
    // fd_ becomes -1 whatever close returns, so the destructor never closes it again.
    int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// write may take fewer bytes than offered, so it loops from the first unwritten byte; EINTR
// retries, and a return of zero counts as failure so the loop cannot spin.
bool write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Splits on space, tab and CR, the last so that CRLF line ends parse; "bob  viewer\th\r" gives
// bob, viewer, h. The views point into line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < line.size()) {
    start = line.find_first_not_of(" \t\r", start);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

bool has_admin(const std::vector<Account>& accounts) {
  for (const Account& account : accounts) {
    if (account.role == Role::kAdmin) return true;
  }
  return false;
}

}  // namespace

const char* role_name(Role role) { return role == Role::kAdmin ? "admin" : "viewer"; }

// Exact and case-sensitive: "Admin" is nullopt.
std::optional<Role> parse_role(std::string_view text) {
  if (text == "admin") return Role::kAdmin;
  if (text == "viewer") return Role::kViewer;
  return std::nullopt;
}

// Counts bytes, not characters; bytes of 0x80 and above pass. c <= ' ' catches the space and every
// control byte below it, 0x7f catches DEL.
const char* account_name_problem(std::string_view name) {
  if (name.empty()) return "a user name is needed";
  if (name.size() > kLongestName) return "a user name has at most 64 characters";
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f) return "a user name has no blanks or control characters";
    if (std::strchr("#=:/\\", c) != nullptr) return "a user name has none of # = : / \\";
  }
  return nullptr;
}

std::vector<Account> parse_accounts(std::string_view text, std::string* problems) {
  std::vector<Account> accounts;
  size_t line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' is still read; a final '\n' leaves text empty and ends the loop
    // without an extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    std::vector<std::string_view> words = words_of(line);
    // words holds no empty views, so words[0][0] exists; a comment needs '#' as the first word's
    // first character.
    if (words.empty() || words[0][0] == '#') continue;
    std::optional<Role> role = words.size() == 3 ? parse_role(words[1]) : std::nullopt;
    const char* why = nullptr;
    if (!role) {
      why = "is not \"name role hash\" with the role admin or viewer";
    } else if (account_name_problem(words[0]) != nullptr) {
      why = "has a name that cannot be a user's";
    } else {
      // The first of two equal names is kept and every later one reported.
      for (const Account& account : accounts) {
        if (account.name == words[0]) why = "names an account given before";
      }
    }
    if (why) {
      *problems += "line " + std::to_string(line_number) + " " + why + "; left out\n";
      continue;
    }
    accounts.push_back(Account{std::string(words[0]), *role, std::string(words[2])});
  }
  return accounts;
}

// The header lines start with '#', so parse_accounts skips them when the file is read back.
std::string format_accounts(const std::vector<Account>& accounts) {
  std::string text =
      "# Accounts of the Quorvane Monitor web console, one a line: name role hash.\n"
      "# An admin changes anything; a viewer sees everything and changes nothing.\n"
      "# Managed with quorvaneweb --set-password, --set-role, --remove-account and\n"
      "# the console's Accounts page; a running console takes each change at once.\n";
  for (const Account& account : accounts) {
    text += account.name + " " + role_name(account.role) + " " + account.password_hash + "\n";
  }
  return text;
}

// Linear, first match; the pointer lives as long as the snapshot.
const Account* AccountStore::Snapshot::find(std::string_view name) const {
  for (const Account& account : accounts) {
    if (account.name == name) return &account;
  }
  return nullptr;
}

// A renamed-in file differs in inode; an edit in place changes size or times.
bool AccountStore::Identity::operator==(const Identity& other) const {
  return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
         modified_ns == other.modified_ns && changed_ns == other.changed_ns;
}

AccountStore::AccountStore(std::string path, std::optional<Account> legacy, std::string owner_reference)
    : path_(std::move(path)), legacy_(std::move(legacy)), owner_reference_(std::move(owner_reference)) {}

namespace {

// {5 s, 20 ns} gives 5000000020.
long long nanoseconds(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

}  // namespace

// A failed stat leaves every field at its default, so two misses compare equal and the snapshot
// served while the file is absent is kept.
AccountStore::Identity AccountStore::identity() const {
  Identity id;
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return id;
  id.exists = true;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modified_ns = nanoseconds(info.st_mtim);
  id.changed_ns = nanoseconds(info.st_ctim);
  return id;
}

std::shared_ptr<AccountStore::Snapshot> AccountStore::read() const {
  auto snapshot = std::make_shared<Snapshot>();
  Descriptor fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  // Only ENOENT means absent; any other failure, such as EACCES, yields no accounts plus a
  // problem, so the settings file's login does not open the console.
  if (fd.get() < 0 && errno == ENOENT) {
    if (legacy_) {
      snapshot->accounts.push_back(*legacy_);
      snapshot->from_settings = true;
    }
    return snapshot;
  }
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    snapshot->problem = errno_text(path_, errno);
    return snapshot;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > kLargestFile) {
    snapshot->problem = path_ + ": not an accounts file (no regular file, or larger than 1 MiB)";
    return snapshot;
  }
  // Sized from fstat; if the file shrinks, read returns 0 early and resize trims the tail.
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      snapshot->problem = errno_text(path_, errno);
      return snapshot;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  std::string problems;
  snapshot->accounts = parse_accounts(text, &problems);
  if (!problems.empty()) snapshot->problem = path_ + ": " + problems;
  return snapshot;
}

std::shared_ptr<const AccountStore::Snapshot> AccountStore::current() {
  std::lock_guard<std::mutex> lock(mutex_);
  Identity now = identity();
  // snapshot_ is null on the first call, so that call always reads.
  if (snapshot_ && now == seen_) return snapshot_;
  std::shared_ptr<Snapshot> fresh = read();
  // Said once per version of the file, where a person looks for it.
  if (!fresh->problem.empty()) std::fprintf(stderr, "quorvaneweb: accounts: %s\n", fresh->problem.c_str());
  // The identity read before the file was opened: if the file was replaced
  // in between, the next call sees a difference and reads again.
  seen_ = now;
  snapshot_ = std::move(fresh);
  return snapshot_;
}

void AccountStore::update(const std::function<void(std::vector<Account>&)>& change) {
  // Made here and now, never opened if it exists: a link planted at that
  // name cannot redirect the write, and a second writer waits its turn
  // instead of losing the first one's change.
  const std::string temporary = path_ + ".new";
  Descriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0 && errno == EEXIST) {
    throw AccountFileBusy(temporary + " exists: another change of the accounts is under way, or one was "
                          "interrupted (then remove that file and try again)");
  }
  if (fd.get() < 0) throw AccountFileError(errno_text(temporary, errno));
  try {
    // Reads the disk, not the cached snapshot, so a change made meanwhile by the command line is
    // kept.
    std::shared_ptr<Snapshot> newest = read();
    // Rewriting a file with bad lines would drop them: they are mended by
    // hand first.
    if (!newest->problem.empty()) throw AccountFileError(newest->problem);
    // Only losing the last admin is refused: with alice admin and bob viewer, deleting alice makes
    // had_admin true and the check below false, so LastAdminError.
    const bool had_admin = has_admin(newest->accounts);
    change(newest->accounts);
    if (had_admin && !has_admin(newest->accounts)) throw LastAdminError();
    if (!write_all(fd.get(), format_accounts(newest->accounts))) throw AccountFileError(errno_text(temporary, errno));
    // The file stays with the user the console runs as, also when root
    // writes it; where changing the owner is not allowed, the writer keeps
    // it, and the writer is then that user.
    struct stat owner;
    // The replaced file's owner wins, else owner_reference_'s; if neither can be stat'ed, or
    // fchown fails, the writer stays owner.
    if (stat(path_.c_str(), &owner) == 0 || stat(owner_reference_.c_str(), &owner) == 0) {
      (void)!fchown(fd.get(), owner.st_uid, owner.st_gid);
    }
    // The contents reach disk before the rename, and close_now reports delayed write errors.
    if (fsync(fd.get()) != 0 || fd.close_now() != 0) throw AccountFileError(errno_text(temporary, errno));
    // rename replaces the file in one step: a reader opens either the old file or the new whole
    // one.
    if (rename(temporary.c_str(), path_.c_str()) != 0) throw AccountFileError(errno_text(path_, errno));
  } catch (...) {
    // Removing the temporary also frees the writers' lock; throw then rethrows the original
    // exception.
    unlink(temporary.c_str());
    throw;
  }
  // The rename itself survives a crash once its directory is on disk.
  size_t slash = path_.rfind('/');
  // "data/x.accounts" gives "data/", a bare "x.accounts" gives "."; a directory that cannot be
  // opened or synced is passed over.
  Descriptor directory(open(slash == std::string::npos ? "." : path_.substr(0, slash + 1).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) (void)fsync(directory.get());
}

std::string default_accounts_path(const std::string& settings_path) {
  size_t slash = settings_path.rfind('/');
  // "/etc/q/web.conf" gives "/etc/q/quorvaneweb.accounts"; a settings path without '/' gives the
  // bare file name, relative to the working directory.
  return (slash == std::string::npos ? std::string() : settings_path.substr(0, slash + 1)) + "quorvaneweb.accounts";
}

}  // namespace qweb
