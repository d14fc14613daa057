/*
 * Implements SystemAccounts over two in-memory maps, one of accounts keyed by name and one of
 * groups. Public fields let a test inject failures, rename a PAM user, or run a hook before each
 * listing. Counters record how often lookups, PAM checks and identity switches happened. Because
 * the maps are ordered, listings and the uid lookups by UserNameOf go in name order.
 */
#pragma once
// An in-memory stand-in for the host's accounts: a few accounts and groups, a password table
// for PAM, and a per-fake "thread identity" that records every switch.

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/SystemAccounts.h"

class FakeSystemAccounts final : public SystemAccounts {
public:
    struct Account {
        AccountInfo info;
        std::string password;
        std::vector<gid_t> groups;
    };

    FakeSystemAccounts() {
        Add({{"root", 0, 0, "root", "/root"}, "rootpw", {0}});
        // "toor" shares uid 0 with "root". UserNameOf(0) returns "root", the first in name order.
        Add({{"toor", 0, 0, "", "/root"}, "toorpw", {0}});
        Add({{"alice", 1001, 1001, "Alice", "/home/alice"}, "wonder", {1001, 2000}});
        m_groups = {{"alice", 1001}, {"ftpusers", 2000}, {"staff", 50}};
    }

    // An account with a name already present replaces the old one.
    void Add(Account account) { m_accounts[account.info.name] = std::move(account); }

    Result<AccountInfo> FindAccount(const std::string& name) const override {
        // Checked before the lookup, so even known names fail.
        if (findFailure != 0) return SysError{findFailure, "getpwnam_r " + name};
        auto found = m_accounts.find(name);
        if (found == m_accounts.end()) return SysError{ENOENT, "getpwnam_r " + name};
        return found->second.info;
    }
    Result<gid_t> FindGroup(const std::string& name) const override {
        auto found = m_groups.find(name);
        if (found == m_groups.end()) return SysError{ENOENT, "getgrnam_r " + name};
        return found->second;
    }
    Result<std::vector<gid_t>> GroupsOf(const std::string& name, gid_t) const override {
        auto found = m_accounts.find(name);
        if (found == m_accounts.end()) return SysError{ENOENT, "getgrouplist " + name};
        return found->second.groups;
    }
    // In name order; listFailure (an errno) makes every listing fail.
    Result<AccountListPage> ListAccounts(size_t index, size_t maxCount) const override {
        ++listCalls;
        if (beforeList) beforeList();
        if (listFailure != 0) return SysError{listFailure, "getpwent_r"};
        AccountListPage page;
        size_t position = 0;
        // Example: with alice, root and toor, index 1 and maxCount 1 give root, more true and
        // nextIndex 2. more is set only when another account is left beyond the page.
        for (const auto& [name, account] : m_accounts) {
            if (position++ < index) continue;
            if (page.accounts.size() == maxCount) {
                page.more = true;
                break;
            }
            page.accounts.push_back({name, account.info.disabled, account.info.locked});
        }
        page.nextIndex = index + page.accounts.size();
        return page;
    }
    Result<std::string> UserNameOf(uid_t uid) const override {
        ++userNameLookups;
        if (failUserNameLookups) return SysError{EIO, "getpwuid_r"};
        for (const auto& [name, account] : m_accounts) {
            if (account.info.uid == uid) return name;
        }
        return SysError{ENOENT, "getpwuid_r"};
    }
    Result<std::string> GroupNameOf(gid_t gid) const override {
        for (const auto& [name, id] : m_groups) {
            if (id == gid) return name;
        }
        return SysError{ENOENT, "getgrgid_r"};
    }
    PamVerdict CheckPassword(const char* service, const char* user, const char* password) override {
        ++pamCalls;
        // Recorded before the password is checked, so a failed attempt still shows the service.
        lastService = service;
        PamVerdict verdict;
        auto found = m_accounts.find(user);
        if (found == m_accounts.end() || found->second.password != password) {
            verdict.failure = "pam_authenticate: Authentication failure";
            return verdict;
        }
        verdict.accepted = true;
        verdict.userName = pamMapsTo.empty() ? user : pamMapsTo;
        return verdict;
    }
    bool CanSwitchThreadIdentity() const override { return privileged; }
    Result<ThreadIdentity> CurrentThreadIdentity() const override { return identity; }
    Result<void> SetThreadIdentity(const ThreadIdentity& to) override {
        // A refused switch leaves identity and switches unchanged.
        if (failSwitchTo == static_cast<int>(to.uid)) return SysError{EPERM, "setfsuid"};
        identity = to;
        ++switches;
        return {};
    }

    bool privileged = true;
    std::string pamMapsTo;             // a PAM module that renames the user
    int failSwitchTo = -1;             // SetThreadIdentity to this uid fails
    bool failUserNameLookups = false;  // UserNameOf fails with EIO
    ThreadIdentity identity{0, 0, {0}};
    int pamCalls = 0;
    int switches = 0;
    // Mutable because the const UserNameOf counts into it.
    mutable int userNameLookups = 0;
    int listFailure = 0;
    // Atomic and mutable: the const ListAccounts counts into it, possibly from a thread other than
    // the test's.
    mutable std::atomic<int> listCalls{0};
    int findFailure = 0;
    std::function<void()> beforeList;  // runs first in every ListAccounts, on its thread  // an
                                       // errno: every FindAccount fails with it
    std::string lastService;

private:
    std::map<std::string, Account> m_accounts;
    std::map<std::string, gid_t> m_groups;
};
