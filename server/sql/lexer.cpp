#include "server/sql/lexer.h"

#include "server/messages.h"

#include <cctype>
#include <cstring>

namespace dbs::sql {
namespace {

bool identStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u'#';
}

bool identPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

} // namespace

bool Token::is(const char* word) const {
    if (kind != Word || text.size() != qsizetype(std::strlen(word)))
        return false;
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

bool Token::isSymbol(const char* symbol) const {
    return kind == Symbol && text == QLatin1String(symbol);
}

Lexer::Lexer(const QString& text) : text_(text) {}

const Token& Lexer::peek(int k) {
    while (int(ahead_.size()) <= k)
        ahead_.push_back(scan());
    return ahead_[k];
}

Token Lexer::next() {
    peek(0);
    Token t = std::move(ahead_.front());
    ahead_.pop_front();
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
                lineStart_ = true;
            } else if (c.isSpace()) {
                ++pos_;
            } else if (c == u'-' && pos_ + 1 < n && s[pos_ + 1] == u'-') {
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
        auto delimited = [&](QChar close) {
            QString value;
            qsizetype from = pos_;
            while (pos_ < n) {
                if (s[pos_] == close) {
                    if (pos_ + 1 < n && s[pos_ + 1] == close) {
                        value += QStringView(s).mid(from, pos_ + 1 - from);
                        pos_ += 2;
                        from = pos_;
                        continue;
                    }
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
            t.text = s.mid(t.begin, pos_ - t.begin);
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
            t.text = s.mid(t.begin, pos_ - t.begin);
        } else if (c.isDigit() || (c == u'.' && pos_ + 1 < n && s[pos_ + 1].isDigit())) {
            if (c == u'0' && pos_ + 1 < n && (s[pos_ + 1] == u'x' || s[pos_ + 1] == u'X')) {
                pos_ += 2;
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
                if (pos_ + 1 < n && (s[pos_] == u'e' || s[pos_] == u'E') &&
                    (s[pos_ + 1].isDigit() || ((s[pos_ + 1] == u'+' || s[pos_ + 1] == u'-') &&
                                               pos_ + 2 < n && s[pos_ + 2].isDigit()))) {
                    pos_ += 2;
                    while (pos_ < n && s[pos_].isDigit())
                        ++pos_;
                }
            }
            t.kind = Token::Number;
            t.text = s.mid(t.begin, pos_ - t.begin);
        } else if (identStart(c)) {
            while (pos_ < n && identPart(s[pos_]))
                ++pos_;
            t.kind = Token::Word;
            t.text = s.mid(t.begin, pos_ - t.begin);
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
            static const char* const pairs[] = {"<>", "!=", ">=", "<=", "||", "!<", "!>", "=="};
            t.kind = Token::Symbol;
            qsizetype len = 1;
            if (pos_ + 1 < n) {
                const QString two = s.mid(pos_, 2);
                for (const char* p : pairs) {
                    if (two == QLatin1String(p))
                        len = 2;
                }
            }
            pos_ += len;
            t.text = s.mid(t.begin, len);
        }
        t.end = pos_;
        return t;
    }
}

} // namespace dbs::sql
