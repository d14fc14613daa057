/*
 * Checks a certificate subject against per-field length and character rules, writes a self-signed
 * certificate and key, and wraps that with prompts. FindSubjectProblem walks the fields in the
 * popup's order and returns the first problem with its control id. CreateServerCertificate
 * validates, picks the given or default path (making the default folder), and writes both
 * certificate and key to that one path. The result carries the path, a created flag and error
 * text, which ReportCertificateCreation shows. ConfirmCertificateOverwrite is the prompt a caller
 * asks before writing over an existing file.
 */
#include "CertificateCreation.h"

#include <QCoreApplication>
#include <algorithm>

#include "foundation/net/SelfSignedCertificate.h"
#include "gui/framework/GuiServices.h"

namespace {

constexpr int kDaysValid = 365;
// Upper bounds of the subject's entries (RFC 5280, ub-*), which OpenSSL enforces.
constexpr size_t kShortEntryLength = 64;
constexpr size_t kLongEntryLength = 128;

// The context matches the QT_TRANSLATE_NOOP entries below, so field names translate at run time.
QString Tr(const char* text) { return QCoreApplication::translate("CertificateCreation", text); }

size_t CharacterCount(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3
        // A9, and 0xA9 & 0xC0 is 0x80, so it counts as 1.
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Locale-independent, unlike isalpha.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Field {
    int controlId;
    // A pointer to member, so one loop reads each subject string; controlId names the popup
    // control to report.
    const std::string CertificateSubject::*text;
    const char* name;
    size_t maxLength;
    bool asciiOnly;
};

// In the popup's order, top to bottom.
const Field kFields[] = {
    {301, &CertificateSubject::commonName, QT_TRANSLATE_NOOP("CertificateCreation", "common name"),
     kShortEntryLength, true},
    {303, &CertificateSubject::state, QT_TRANSLATE_NOOP("CertificateCreation", "state or province"),
     kLongEntryLength, false},
    {302, &CertificateSubject::organization,
     QT_TRANSLATE_NOOP("CertificateCreation", "organization"), kShortEntryLength, false},
    {304, &CertificateSubject::unit, QT_TRANSLATE_NOOP("CertificateCreation", "unit"),
     kShortEntryLength, false},
    {306, &CertificateSubject::city, QT_TRANSLATE_NOOP("CertificateCreation", "city or town"),
     kLongEntryLength, false},
    {305, &CertificateSubject::email, QT_TRANSLATE_NOOP("CertificateCreation", "e-mail address"),
     kLongEntryLength, true},
};
// The country is outside the table and is checked on its own.
constexpr int kCountryControlId = 307;

}  // namespace

std::optional<SubjectProblem> FindSubjectProblem(const CertificateSubject& subject) {
    for (const Field& field : kFields) {
        const std::string& text = subject.*field.text;
        // For one field the ASCII check comes before the length check; the first failing field
        // wins.
        if (field.asciiOnly && !IsAscii(text))
            return SubjectProblem{field.controlId,
                                  Tr("The %1 may hold only ASCII characters.").arg(Tr(field.name))};
        // A 64-character state of two-byte characters is 128 bytes and passes.
        if (CharacterCount(text) > field.maxLength)
            return SubjectProblem{field.controlId, Tr("The %1 may be at most %2 characters long.")
                                                       .arg(Tr(field.name))
                                                       .arg(field.maxLength)};
    }
    const std::string& country = subject.country;
    // An empty country is allowed. Letters of either case pass; "U1" or "USA" fail.
    if (!country.empty() &&
        (country.size() != 2 || !IsAsciiLetter(country[0]) || !IsAsciiLetter(country[1])))
        return SubjectProblem{kCountryControlId,
                              Tr("The country must be two letters, such as \"US\".")};
    return std::nullopt;
}

CertificateCreation CreateServerCertificate(const CertificateSubject& subject,
                                            const std::filesystem::path& certificatePath,
                                            const std::string& keyPassword,
                                            const std::filesystem::path& homeFolder) {
    CertificateCreation result;
    result.path = certificatePath;
    // Validation runs first, so a bad subject creates no folder.
    if (auto problem = FindSubjectProblem(subject)) {
        result.error = problem->text;
        return result;
    }
    if (result.path.empty()) {
        auto folder = EnsureCertificatesDirectory(homeFolder);
        // The default path is stored even when the folder fails, so the result still names it.
        result.path = DefaultCertificatePath(homeFolder);
        if (!folder) {
            result.error = Tr("Unable to create the folder for certificates: %1")
                               .arg(QString::fromStdString(folder.Error().Describe()));
            return result;
        }
    }
    const std::string path = result.path.string();
    result.created = CreateSelfSignedCertificate(
        path.c_str(), path.c_str(), keyPassword.empty() ? nullptr : keyPassword.c_str(),
        kMinimumCertificateKeyBits, kDaysValid, subject.commonName.c_str(), subject.state.c_str(),
        subject.city.c_str(), subject.organization.c_str(), subject.unit.c_str(),
        subject.email.c_str(), subject.country.c_str());
    // Only a failed creation sets error text.
    if (!result.created)
        result.error = Tr("Unable to write the certificate and its key to %1.")
                           .arg(QString::fromStdString(path));
    return result;
}

bool ConfirmCertificateOverwrite(QWidget* parent, const std::filesystem::path& certificatePath) {
    std::error_code error;
    // A dangling link counts too: writing would replace it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(certificatePath, error)))
        return true;
    // Only Yes allows the overwrite; No returns false.
    return GuiServices::Prompts().MessageBox(
               parent,
               Tr("A certificate or private key already exists at the path specified. Are you "
                  "sure you want to overwrite it?"),
               Tr("WARNING: Certificate already exists"), PromptIcon::None,
               PromptButtons::YesNo) == PromptAnswer::Yes;
}

void ReportCertificateCreation(QWidget* parent, const CertificateCreation& made) {
    if (made.created) {
        GuiServices::Prompts().MessageBox(parent, Tr("Self-signed certificate created."),
                                          Tr("Certificate created"), PromptIcon::None,
                                          PromptButtons::Ok);
        return;
    }
    GuiServices::Prompts().MessageBox(
        parent,
        Tr("There was an error while attempting to create the self-signed certificate.") +
            (made.error.isEmpty() ? QString() : QStringLiteral("\n\n") + made.error),
        Tr("Unable to create certificate"), PromptIcon::Error, PromptButtons::Ok);
}
