/*
 * Turns the text of a batch into tokens on demand. scan skips blanks and comments while counting
 * lines, then classifies one token by its first character. peek keeps up to four scanned tokens in
 * a ring so the parser can look ahead, and next hands them out in order while remembering where
 * the last real token ended. A flag that is set while a line holds only blanks so far lets a lone
 * GO become a batch separator. Token text is usually a view into the batch, so the batch string
 * must stay alive and unchanged while tokens are in use.
 */
#include "server/sql/lexer.h"

#include "server/messages.h"

#include <cctype>
#include <cstring>

namespace dbs::sql {
namespace {

// A piece of the batch without a copy.
QString slice(const QString& s, qsizetype from, qsizetype length) {
    // The result shares the batch's characters instead of copying them, so it stays valid only
    // while that QString lives unmodified.
    return QString::fromRawData(s.constData() + from, length);
}

bool identStart(QChar c) {
    // '#' may start a name, so temporary tables such as #t read as one word. '@' may not start a
    // name because it begins a variable instead.
    return c.isLetter() || c == u'_' || c == u'#';
}

bool identPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

} // namespace

// Folds only ASCII A-Z, on both sides; any other character must match exactly. is() has already
// checked that the text and the word have the same length, so word[i] is never read past its
// terminator. Example: "Select" against "SELECT" compares s, e, l, e, c, t and returns true.
bool Token::sameWord(const char* word) const {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        const char w = word[i];
        const char wl = w >= 'A' && w <= 'Z' ? char(w + 32) : w;
        if (lower != char16_t(wl))
            return false;
    }
    return true;
}

Lexer::Lexer(const QString& text) : text_(text) {}

const Token& Lexer::peek(int k) {
    // Scans until k+1 tokens are buffered; slot (head_ + count_) % 4 is the first free one. With k
    // of 4 or more, a new token would overwrite the current one. Example: peek(2) on an empty ring
    // scans three tokens into slots head_, head_+1 and head_+2.
    while (count_ <= k) {
        ahead_[(head_ + count_) % ahead_.size()] = scan();
        ++count_;
    }
    return ahead_[(head_ + k) % ahead_.size()];
}

Token Lexer::next() {
    // peek(0) guarantees that the head slot holds a token even when nothing was read ahead, so
    // next() at the end of the text keeps returning End tokens.
    peek(0);
    Token t = std::move(ahead_[head_]);
    head_ = (head_ + 1) % int(ahead_.size());
    --count_;
    // End and Go are left out so lastEnd() still marks the end of the statement's last real token,
    // which the parser uses as the end of the statement's text.
    if (t.kind != Token::End && t.kind != Token::Go)
        lastEnd_ = t.end;
    return t;
}

Token Lexer::scan() {
    const QString& s = text_;
    const qsizetype n = s.size();
    for (;;) {
        // Blanks and comments.
        while (pos_ < n) {
            const QChar c = s[pos_];
            if (c == u'\n') {
                ++line_;
                ++pos_;
                // Only a newline restarts a line, so GO is recognized only as the first token
                // after a newline or at the very start of the batch.
                lineStart_ = true;
            } else if (c.isSpace()) {
                ++pos_;
            } else if (c == u'-' && pos_ + 1 < n && s[pos_ + 1] == u'-') {
                // The scan stops before the newline, so the newline branch still counts the line
                // and marks the line start.
                while (pos_ < n && s[pos_] != u'\n')
                    ++pos_;
            } else if (c == u'/' && pos_ + 1 < n && s[pos_ + 1] == u'*') {
                // Comments nest: /* a /* b */ c */ is one comment.
                int depth = 0;
                while (pos_ < n) {
                    if (s[pos_] == u'/' && pos_ + 1 < n && s[pos_ + 1] == u'*') {
                        ++depth;
                        pos_ += 2;
                    } else if (s[pos_] == u'*' && pos_ + 1 < n && s[pos_ + 1] == u'/') {
                        pos_ += 2;
                        if (--depth == 0)
                            break;
                    } else {
                        if (s[pos_] == u'\n')
                            ++line_;
                        ++pos_;
                    }
                }
                if (depth > 0)
                    throw error(113);
            } else {
                break;
            }
        }
        Token t;
        t.begin = pos_;
        t.line = line_;
        if (pos_ >= n) {
            t.kind = Token::End;
            t.end = pos_;
            return t;
        }
        const bool first = lineStart_;
        lineStart_ = false;
        const QChar c = s[pos_];
        // Names may stay slices of the batch; string values are copied, since they travel
        // into variables, messages and results that outlive the text.
        auto delimited = [&](QChar close) {
            QString value;
            bool copied = false; // a doubled quote makes the value differ from the text
            qsizetype from = pos_;
            while (pos_ < n) {
                if (s[pos_] == close) {
                    if (pos_ + 1 < n && s[pos_ + 1] == close) {
                        copied = true;
                        value += QStringView(s).mid(from, pos_ + 1 - from);
                        pos_ += 2;
                        from = pos_;
                        continue;
                    }
                    if (!copied && close != u'\'')
                        value = slice(s, from, pos_ - from);
                    else
                        value += QStringView(s).mid(from, pos_ - from);
                    ++pos_;
                    return value;
                }
                if (s[pos_] == u'\n')
                    ++line_;
                ++pos_;
            }
            throw error(105, {QStringView(s).mid(from, 40).toString()});
        };
        // N or n counts as the national prefix only when a quote follows at once; otherwise N
        // starts a word below.
        if (c == u'\'' || ((c == u'N' || c == u'n') && pos_ + 1 < n && s[pos_ + 1] == u'\'')) {
            t.national = c != u'\'';
            pos_ += t.national ? 2 : 1;
            t.kind = Token::String;
            t.text = delimited(u'\'');
        } else if (c == u'[' || c == u'"') {
            ++pos_;
            t.kind = Token::Quoted;
            t.text = delimited(c == u'[' ? u']' : u'"');
        } else if (c == u'@') {
            ++pos_;
            t.kind = Token::Variable;
            if (pos_ < n && s[pos_] == u'@') {
                ++pos_;
                t.kind = Token::Global;
            }
            while (pos_ < n && identPart(s[pos_]))
                ++pos_;
            // The slice starts at t.begin, so the text keeps its "@" or "@@" prefix.
            t.text = slice(s, t.begin, pos_ - t.begin);
        } else if (c == u'?' || (c == u':' && pos_ + 1 < n && identStart(s[pos_ + 1]))) {
            ++pos_;
            if (c == u'?') {
                while (pos_ < n && s[pos_].isDigit())
                    ++pos_;
            } else {
                while (pos_ < n && identPart(s[pos_]))
                    ++pos_;
            }
            t.kind = Token::Param;
            t.text = slice(s, t.begin, pos_ - t.begin);
        } else if (c.isDigit() || (c == u'.' && pos_ + 1 < n && s[pos_ + 1].isDigit())) {
            if (c == u'0' && pos_ + 1 < n && (s[pos_ + 1] == u'x' || s[pos_ + 1] == u'X')) {
                pos_ += 2;
                // toLatin1 yields 0 for characters outside Latin-1, and 0 is not a hex digit, so
                // the scan stops at such a character.
                while (pos_ < n && std::isxdigit(static_cast<unsigned char>(s[pos_].toLatin1())))
                    ++pos_;
            } else {
                while (pos_ < n && s[pos_].isDigit())
                    ++pos_;
                if (pos_ < n && s[pos_] == u'.') {
                    ++pos_;
                    while (pos_ < n && s[pos_].isDigit())
                        ++pos_;
                }
                // An exponent is taken only when a digit follows the e, with an optional sign
                // between them, so "1e" reads as the number 1 followed by the word e.
                if (pos_ + 1 < n && (s[pos_] == u'e' || s[pos_] == u'E') &&
                    (s[pos_ + 1].isDigit() || ((s[pos_ + 1] == u'+' || s[pos_ + 1] == u'-') &&
                                               pos_ + 2 < n && s[pos_ + 2].isDigit()))) {
                    pos_ += 2;
                    while (pos_ < n && s[pos_].isDigit())
                        ++pos_;
                }
            }
            t.kind = Token::Number;
            t.text = slice(s, t.begin, pos_ - t.begin);
        } else if (identStart(c)) {
            while (pos_ < n && identPart(s[pos_]))
                ++pos_;
            t.kind = Token::Word;
            t.text = slice(s, t.begin, pos_ - t.begin);
            // GO is a batch separator only if nothing but blanks, an optional count and a "--"
            // comment follow it on its line. Example: "GO 5 -- again" becomes a Go token, and pos_
            // jumps to the newline, skipping the count; "GO TO x" stays a Word.
            if (first && t.is("GO")) {
                // GO alone on its line (an optional count and a comment may follow).
                qsizetype k = pos_;
                while (k < n && s[k] != u'\n' && s[k].isSpace())
                    ++k;
                while (k < n && s[k].isDigit())
                    ++k;
                while (k < n && s[k] != u'\n' && s[k].isSpace())
                    ++k;
                if (k + 1 < n && s[k] == u'-' && s[k + 1] == u'-')
                    while (k < n && s[k] != u'\n')
                        ++k;
                if (k >= n || s[k] == u'\n') {
                    pos_ = k;
                    t.kind = Token::Go;
                }
            }
        } else {
            // Two-character operators are tried first, so that "<>" or "||" is one Symbol. Any
            // other character, including one that no earlier branch accepts, becomes a
            // one-character Symbol.
            static const char* const pairs[] = {"<>", "!=", ">=", "<=", "||", "!<", "!>", "=="};
            t.kind = Token::Symbol;
            qsizetype len = 1;
            if (pos_ + 1 < n) {
                const QStringView two = QStringView(s).mid(pos_, 2);
                for (const char* p : pairs) {
                    if (two == QLatin1String(p))
                        len = 2;
                }
            }
            pos_ += len;
            t.text = slice(s, t.begin, len);
        }
        t.end = pos_;
        return t;
    }
}

} // namespace dbs::sql
