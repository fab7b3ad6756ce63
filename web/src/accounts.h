// The console's accounts: named logins, each an admin (changes anything) or
// a viewer (sees everything, changes nothing), with the scrypt hash of its
// password (password.h).
//
// They live in a file of their own, so that the console can be logged in to
// while the database is away and so that a change made by the command line
// reaches a running console at once. One account a line:
//   <name> <role> <hash>
// '#' starts a comment line. The file is rewritten whole, by rename of
// "<file>.new", which is created afresh (never an existing file or link) and
// doubles as the writers' lock; it is readable by its owner only and keeps
// the owner of the file it replaces (or of the settings file).
//
// An installation from before accounts has its one login in the settings
// file (user, password_hash): while the accounts file does not exist, that
// login is an admin account, and the first change writes it into the file.
#ifndef QUORVANE_WEB_ACCOUNTS_H_
#define QUORVANE_WEB_ACCOUNTS_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qweb {

enum class Role { kAdmin, kViewer };

const char* role_name(Role role);
std::optional<Role> parse_role(std::string_view text);

struct Account {
  std::string name;
  Role role = Role::kViewer;
  std::string password_hash;
};

// Why a name cannot be an account's, or nullptr when it can: 1 to 64 bytes
// without blanks, control characters or any of # = : / \ (the file's
// separators, HTTP basic authentication's colon, the API path's slash).
const char* account_name_problem(std::string_view name);

// The accounts of a file's text; lines that are no account are left out and
// counted in *problems (by line number, never with their text: a line may
// hold a hash).
std::vector<Account> parse_accounts(std::string_view text, std::string* problems);
std::string format_accounts(const std::vector<Account>& accounts);

// The file could not be read or replaced; the message says which file and why.
struct AccountFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Another writer holds "<file>.new" (or one was interrupted and left it).
struct AccountFileBusy : AccountFileError {
  using AccountFileError::AccountFileError;
};
// The change would leave no admin where there was one.
struct LastAdminError : std::runtime_error {
  LastAdminError() : std::runtime_error("the last admin account cannot be removed or made a viewer") {}
};

class AccountStore {
 public:
  struct Snapshot {
    std::vector<Account> accounts;
    bool from_settings = false;  // the settings file's login; no accounts file yet
    std::string problem;         // why the file could not be read, or its bad lines
    const Account* find(std::string_view name) const;
  };

  // path: the accounts file. legacy: the settings file's login, used while
  // the file does not exist. owner_reference: a file whose owner a new
  // accounts file takes (the settings file).
  AccountStore(std::string path, std::optional<Account> legacy, std::string owner_reference);

  const std::string& path() const { return path_; }

  // The accounts as the file holds them now: re-read whenever the file is
  // not the one read last (another inode, size or time). A file that exists
  // but cannot be read gives no accounts, so that nobody gets in on a stale
  // list; the reason is in problem. Thread-safe.
  std::shared_ptr<const Snapshot> current();

  // Applies change to the newest accounts and stores the result, while
  // holding the writers' lock. Throws AccountFileBusy, AccountFileError,
  // LastAdminError, or whatever change throws (nothing is written then).
  void update(const std::function<void(std::vector<Account>&)>& change);

 private:
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0, changed_ns = 0;
    bool operator==(const Identity& other) const;
  };
  Identity identity() const;
  std::shared_ptr<Snapshot> read() const;

  const std::string path_;
  const std::optional<Account> legacy_;
  const std::string owner_reference_;
  std::mutex mutex_;
  Identity seen_;
  std::shared_ptr<const Snapshot> snapshot_;
};

// Where the accounts file is when the settings do not say: beside the
// settings file at settings_path.
std::string default_accounts_path(const std::string& settings_path);

}  // namespace qweb

#endif  // QUORVANE_WEB_ACCOUNTS_H_
