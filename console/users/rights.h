#pragma once
// The groups-and-rights window's logic: statement texts, the protection of the template group
// "Administrator", the columns of the rights grid, and the group changes on the administration
// connection. Renaming or deleting a group carries over to its users and rights rows through
// the administration database's own rules.
#include <QString>
#include <QStringList>
#include <array>

namespace rights {

inline const QString AdministratorGroup = QStringLiteral("Administrator");
inline const QString RightsTable = QStringLiteral("Drepturi");

// The template group can be neither renamed nor deleted (names compare without letter case,
// as the server compares them).
bool isProtected(const QString& group);

// Statement texts. Every value between quotes has its single quotes doubled.
QString groupList();
QString rightsFilter(const QString& group); // the WHERE condition of the rights of a group
QString rightsOfGroup(const QString& group);
QString groupDelete(const QString& group);
QString groupInsert(const QString& name);
QString rightsCopy(const QString& name);
QString groupRename(const QString& newName, const QString& oldName);

// The nine columns of the rights grid, in order.
struct Column {
    const char* header;
    const char* field;
    bool shown;
    int widthTwips; // 0 when hidden
    bool flag;      // shown and edited as a check box
};
inline constexpr std::array<Column, 9> Columns{{
    {"IdD", "IdD", false, 0, false},
    {"Grupa", "Grupa", false, 0, false},
    {"Nume", "Nume", true, 3495, false},
    {"Numar", "Numar", false, 0, false},
    {"A", "A", true, 600, true},
    {"M", "M", true, 600, true},
    {"S", "S", true, 600, true},
    {"V", "V", true, 600, true},
    {"Meniu", "Buton", true, 2505, false},
}};
// Index in Columns of a data column name (letter case ignored), or -1.
int columnOfField(const QString& field);

// The group names in the order the server returns them. Throws srv::ServerError.
QStringList groups();

// Adds a group with a copy of the template group's rights, in one transaction of the
// administration connection: on any failure nothing remains and srv::ServerError is thrown.
void addGroup(const QString& name);
// Renames a group in one transaction; the template group is refused with srv::ServerError
// before anything is written.
void renameGroup(const QString& newName, const QString& oldName);
// Deletes a group (its users and rights go with it). The template group is refused.
void deleteGroup(const QString& group);

} // namespace rights
