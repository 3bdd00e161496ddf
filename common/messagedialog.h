#pragma once
// The message dialog every window reports through: show(text, icon, buttons, title, 0, 0)
// returns 6 when the user answered Yes. The same interface fronts the platform's standard
// message box. Windows hold a reference; tests hand in a ScriptedMessageDialog.
#include <QList>
#include <QString>

namespace msg {

enum Icon : int { NoIcon = 0, Error = 16, Question = 32, Warning = 48, Information = 64 };
enum Buttons : int { Ok = 0, YesNo = 4 };
inline constexpr int Yes = 6;
inline constexpr int No = 7;
inline constexpr int OkPressed = 1;

class MessageDialog {
public:
    virtual ~MessageDialog() = default;
    virtual int show(const QString& text, int icon, int buttons, const QString& title, int a = 0,
                     int b = 0) = 0;
};

struct Shown {
    QString text;
    int icon = 0;
    int buttons = 0;
    QString title;
    bool operator==(const Shown&) const = default;
};

// Records every call and answers from a queue; with the queue empty it answers OK to a
// message and No to a question.
class ScriptedMessageDialog : public MessageDialog {
public:
    int show(const QString& text, int icon, int buttons, const QString& title, int a = 0,
             int b = 0) override;
    void answer(int result) { answers_.append(result); }
    const QList<Shown>& shown() const { return shown_; }
    Shown last() const { return shown_.isEmpty() ? Shown{} : shown_.last(); }
    void clear() {
        shown_.clear();
        answers_.clear();
    }

private:
    QList<Shown> shown_;
    QList<int> answers_;
};

} // namespace msg
