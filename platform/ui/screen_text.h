#pragma once
// Texts at the screen's edge: the system's CP936 texts become QString in a widget, and what a
// user types becomes CP936.
#include <string>
#include <string_view>

#include <QString>

#include "platform/secret.h"

namespace platform::ui {

QString FromGbk(std::string_view gbk);
// "?" for a character that CP936 cannot hold.
std::string ToGbk(const QString& text);
// True when every character has a CP936 form.
bool IsGbkText(const QString& text);

// A tooltip that shows `text` as it is, even when it looks like markup (a tooltip that does is
// shown as rich text, its links and fonts in force).
QString PlainToolTip(const QString& text);

// A secret that the user typed (a PIN) in CP936; the copies made on the way are wiped.
SecretString SecretGbk(const QString& text);
// Overwrites the characters of a text, then empties it.
void Wipe(QString& text);

}  // namespace platform::ui
