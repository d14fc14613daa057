#pragma once
// A real account of this machine for tests of system-account logins (they need root; CI runs
// as root): its own user with a password and one extra group, made with the system's account
// tools and removed when the object goes.

#include <string>
#include <vector>

// Runs arguments[0] (looked up in PATH, no shell) with input on its standard input and waits
// for it. Account tools lock the account files, which tests and other programs running beside
// may hold, so a tool that found them locked is tried again for up to a minute. True when it
// exited with 0.
bool RunAccountTool(const std::vector<std::string>& arguments, const std::string& input = "");

class TestAccount {
public:
    // Names made from the process id and a random part, so that test processes running side
    // by side never meet, nor meet an account a killed test left.
    TestAccount();
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    // False when the account could not be made (not root, tools missing).
    bool Made() const { return m_made; }
    const std::string& User() const { return m_user; }
    const std::string& Group() const { return m_group; }
    static std::string Password() { return "Corr3ct-horse"; }

private:
    std::string m_user;
    std::string m_group;
    bool m_groupMade = false;
    bool m_userMade = false;
    bool m_made = false;
};
