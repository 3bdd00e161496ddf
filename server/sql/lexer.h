#pragma once
// Transact-SQL tokens, read one at a time from the text of a batch: nothing ahead of what the
// parser asks for is kept, so a long batch costs its text and the statement being read. A
// token's text refers to the batch where it can (no copy): the text must outlive the tokens.
#include <QString>
#include <array>
#include <cstddef>

namespace dbs::sql {

struct Token {
    enum Kind {
        End,      // end of the text
        Go,       // a line holding only GO: the end of a batch
        Word,     // a name or keyword, as written
        Quoted,   // [name] or "name", without its quotes
        String,   // '...' or N'...', unescaped
        Number,   // 12, 1.5, 1e3, 0x1F
        Variable, // @name
        Global,   // @@name
        Param,    // ? , ?3 or :name of a client
        Symbol,   // operators and punctuation
    };
    Kind kind = End;
    QString text;
    qsizetype begin = 0; // offset in the batch
    qsizetype end = 0;
    int line = 1;
    bool national = false; // N'...'

    // A Word equal to word, without letter case (word in capitals or lower case ASCII).
    template <std::size_t N> bool is(const char (&word)[N]) const {
        return kind == Word && text.size() == qsizetype(N - 1) && sameWord(word);
    }
    template <std::size_t N> bool isSymbol(const char (&symbol)[N]) const {
        if (kind != Symbol || text.size() != qsizetype(N - 1))
            return false;
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (text[qsizetype(i)].unicode() != char16_t(symbol[i]))
                return false;
        return true;
    }
    bool isName() const { return kind == Word || kind == Quoted; }
    bool isSymbolText(const char* symbol) const {
        return kind == Symbol && text == QLatin1String(symbol);
    }

private:
    bool sameWord(const char* word) const;
};

class Lexer {
public:
    explicit Lexer(const QString& text);
    // The token k places ahead of the current one (0: the current one), k < 4.
    const Token& peek(int k = 0);
    Token next();
    const QString& text() const { return text_; }
    qsizetype lastEnd() const { return lastEnd_; } // end of the last token taken by next()

private:
    Token scan();
    const QString& text_;
    qsizetype pos_ = 0;
    int line_ = 1;
    bool lineStart_ = true; // nothing but blanks read on this line so far
    qsizetype lastEnd_ = 0;
    // Tokens read ahead of the parser: a small ring, the parser never looks far.
    std::array<Token, 4> ahead_;
    int head_ = 0, count_ = 0;
};

} // namespace dbs::sql
