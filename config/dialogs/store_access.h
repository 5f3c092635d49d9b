// The dialogs' short forms of the settings store's calls.
#pragma once

#include <QString>
#include <string>

#include "config/tavqel_setting.h"

namespace orva {

// The published store; null before the main window publishes one.
CTAVQELSetting* Store();

// Number kinds: the number read (0 without a store).
int StoreGetInt(int kind, int a = 0, int b = 0);
// Number kinds: the value goes where the kind takes it (the value argument or a).
void StoreSetInt(int kind, int value);
// Text kinds (260 units).
QString StoreGetText(int kind, int a, int b);
void StoreSetText(int kind, int a, int b, const QString& text);
// Records.
void StoreGet(int kind, int a, int b, void* record);
void StoreSet(int kind, int a, int b, void* record);
// Kinds that take only a and b (deletes).
void StoreDo(int kind, int a, int b);

// The DVR list file, the install folder (ends with '/').
std::u16string DvrListPath();
QString InstallFolder();
// Removes DVR number n's key from group g (the mask reads 0 then).
void DeleteGroupMember(int group, int number);
// The stored password value of DVR number n: deleted, or written anew.
void DeleteDvrPassword(int number);
void WriteDvrPassword(int number, const char16_t* password);

// Fixed-width UTF-16 fields: a text cut to capacity - 1 units at a character boundary.
void PutField(char16_t* field, int capacity, const QString& text);
QString FieldText(const char16_t* field, int capacity);

}  // namespace orva
