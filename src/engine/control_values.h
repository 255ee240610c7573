#pragma once
// The part of a View that only holds values: the text fields, the drop-down lists, the window
// title, the template check list's ticks and the men list, kept in memory. Views without widgets
// (velarion-console, the tests' recording view) build on it and add what they show.

#include "view.h"

#include <QList>
#include <QStringList>

class ProfileSession;

class ControlValues : public View {
public:
    // When set, a change of profileIdEdit's text runs the session's change reaction, as typing does.
    ProfileSession *session = nullptr;

    QString profileId() const override { return profileIdText; }
    void setProfileId(const QString &text) override;
    QString password() const override { return passwordText; }
    void setPassword(const QString &text) override { passwordText = text; }
    QString captchaCode() const override { return captchaCodeText; }
    void setCaptchaCode(const QString &text) override { captchaCodeText = text; }
    int photoIndex() const override { return photo; }
    void setPhotoIndex(int index) override { photo = index; }
    int ageFromIndex() const override { return ageFrom; }
    void setAgeFromIndex(int index) override { ageFrom = index; }
    int ageToIndex() const override { return ageTo; }
    void setAgeToIndex(int index) override { ageTo = index; }
    void setTitle(const QString &title) override { windowTitle = title; }
    QString title() const override { return windowTitle; }

    void clearTemplates() override;
    void addTemplateLine(const QString &line) override;
    int currentTemplateLine() const override { return currentLine; }
    bool templateLineTicked(int line) const override { return hasTemplateLine(line) && ticks[line]; }
    void setTemplateLineTicked(int line, bool ticked) override;
    int templateCount() const { return int(ticks.size()); }
    bool hasTemplateLine(int line) const { return line >= 0 && line < ticks.size(); }
    // The operator ticks or unticks a line: it becomes the current line.
    void tick(int line, bool on);

    void clearMen() override { men.clear(); }
    void addManLine(const QString &line) override { men << line; }
    QStringList manLines() const override { return men; }

protected:
    QString profileIdText, passwordText, captchaCodeText;
    int photo = 0, ageFrom = 0, ageTo = 81;
    QString windowTitle;
    QStringList templates;  // the check list's lines
    QList<bool> ticks;
    int currentLine = -1;
    QStringList men;
};

// The two age lists: item i shows the age 18 + i; the settings keep the item's index.
namespace AgeList {
inline constexpr int youngest = 18;
inline constexpr int oldest = 99;
inline constexpr int indexOf(int age) { return age - youngest; }
inline constexpr int ageAt(int index) { return youngest + index; }
} // namespace AgeList
