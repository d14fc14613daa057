#pragma once
// What a change of the users came to, one type for every writer and every waiter: written (in
// users.pro, and the users everyone sees), refused and why (it did not apply: nothing was
// written), or not written and why (users.pro could not be written: the change is not made).
//
//     const UsersVerdict verdict = ...;
//     if (verdict.IsWritten()) ...
//     else if (verdict.refusal == UsersVerdict::Refusal::NameTaken) ...
//     else show(verdict.reason);

#include <string>
#include <utility>

struct UsersVerdict {
    enum class Outcome {
        Written,     // made and on disk
        Refused,     // did not apply; nothing changed
        NotWritten,  // not made: the file could not be written, or saves are refused
    };
    // Why a change was refused.
    enum class Refusal {
        None,           // written, or not written
        UnknownUser,    // no user has the name looked for
        NameTaken,      // another user has the name given
        BadValue,       // a value the users file cannot keep, or a name no client could use
        WrongPassword,  // the old password did not match
        Declined,       // the change itself found that it does not apply (its reason says why)
    };

    Outcome outcome = Outcome::Written;
    Refusal refusal = Refusal::None;
    // Refused, NotWritten: why, in words for the administrator (may be empty for UnknownUser,
    // NameTaken and WrongPassword, whose callers word them).
    std::string reason;
    // BadValue: the text refused, as it was given (to be escaped before it is logged).
    std::string subject;

    static UsersVerdict Written() { return {}; }
    static UsersVerdict Refused(Refusal why, std::string reason = {}, std::string subject = {}) {
        return {Outcome::Refused, why, std::move(reason), std::move(subject)};
    }
    static UsersVerdict NotWritten(std::string reason) {
        return {Outcome::NotWritten, Refusal::None, std::move(reason), {}};
    }

    bool IsWritten() const { return outcome == Outcome::Written; }
    bool IsRefused(Refusal why) const { return outcome == Outcome::Refused && refusal == why; }
};
