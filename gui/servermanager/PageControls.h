#pragma once
// The controls of the Server Manager's pages: named "c<id>" after the dialogs' control ids
// and laid out by Qt's layouts; numbers read from edits with their ranges checked.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "gui/framework/Prompts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// How long the pages' tool tips stay.
inline constexpr int kToolTipMs = 15000;
inline constexpr uint32_t kMaxPort = 65535;

QCheckBox* NewCheck(QWidget* page, int id, const QString& text);
QRadioButton* NewRadio(QWidget* page, int id, const QString& text);
QLineEdit* NewEdit(QWidget* page, int id);
QPushButton* NewButton(QWidget* page, int id, const QString& text);
// A label whose "&" moves the focus to buddy.
QLabel* NewLabel(QWidget* page, const QString& text, QWidget* buddy = nullptr);

// The edit's text as a number in min..max: decimal digits with blanks around them; nothing
// for any other text or a number outside the range.
std::optional<uint32_t> ReadNumber(const QLineEdit* edit, uint32_t min, uint32_t max);
void ShowNumber(QLineEdit* edit, uint32_t value);

// A check box showing a setting that is 1 when checked and 0 when not.
struct SettingCheck {
    QCheckBox* box;
    NumberSetting setting;
};
using SettingChecks = std::vector<SettingCheck>;
void ShowChecks(const SettingChecks& checks, const CSettings& settings);
void StoreChecks(const SettingChecks& checks, CSettings& settings);

// A page's refusal of the value in field: the frame shows field's page with the focus on
// field, then the box says why (the page stays, the copy untouched).
void ShowRefusal(QWidget* field, const QString& text, const QString& caption,
                 PromptIcon icon = PromptIcon::Warning);
// The refusal of a value out of its range: the box names the field (name) and says what it
// takes (rule, NumberRule's words say a range).
void ShowOutOfBounds(QWidget* field, const QString& name, const QString& rule);
// "a whole number from min to max".
QString NumberRule(uint32_t min, uint32_t max);

// text cut to at most maxBytes bytes of UTF-8, never inside a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);
