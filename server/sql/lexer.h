#pragma once
// Transact-SQL tokens, read one at a time from the text of a batch: nothing ahead of what the
// parser asks for is kept, so a long batch costs its text and the statement being read.
#include <QString>
#include <deque>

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

    bool is(const char* word) const; // a Word equal to word, without letter case
    bool isSymbol(const char* symbol) const;
    bool isName() const { return kind == Word || kind == Quoted; }
};

class Lexer {
public:
    explicit Lexer(const QString& text);
    // The token k places ahead of the current one (0: the current one).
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
    std::deque<Token> ahead_;
};

} // namespace dbs::sql
