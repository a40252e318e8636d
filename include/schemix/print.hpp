// Printing of layout definitions and values: times (UTC) and angles by purpose, enumeration and flag names, whole records.
//
// Every printer returns a SchemixError code (0 = success). The unsized forms
// write into a caller's text that must have room for the longest text its
// formats can produce; the forms ending in N take the room in bytes, never
// write past it, always terminate, and return 20 when the text had to be cut.
// Use them (and the record lengths) for anything that comes from outside.
//
// Caller formats are printf-like with exactly one value conversion (plus ".*"
// for the precision); a format whose conversion does not fit the value (a text
// conversion for a number, "%n", a second conversion) is refused with 12.
// Times are printed in UTC; the degree sign is the character whose code the
// environment variable DEGREESSYMBOL gives ("%i" form), read once per process,
// a blank when it is not set or not a number from 1 to 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "schemix/msgfmt.hpp"

// --- Definitions ------------------------------------------------------------------

/// Writes the C-like listing of a definition to the stream.
SCHEMIX_API void SchemixPrintDefinition(FILE* stream, const msgfmt* block);
/// The same listing into a text of `room` bytes.
SCHEMIX_API int SchemixPrintDefinitionN(char* out, size_t room, const msgfmt* block);

// --- Values -------------------------------------------------------------------------

SCHEMIX_API int SchemixPrintNormalData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                       int precision, const char* format);
SCHEMIX_API int SchemixPrintTimeData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                     int precision, const char* format);
SCHEMIX_API int SchemixPrintDegreesData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                        int precision, const char* format);
SCHEMIX_API int SchemixPrintEnumData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                     uint16_t recordIndex, const msgfmt* block, const char* separator);
SCHEMIX_API int SchemixPrintDataEx(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                   uint16_t recordIndex, const msgfmt* block, int precision, const char* format);
SCHEMIX_API int SchemixPrintData(char* out, const void* value, uint8_t type, uint8_t purpose, uint16_t count,
                                 int precision, const char* format);

SCHEMIX_API int SchemixPrintNormalDataN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose,
                                        uint16_t count, int precision, const char* format);
SCHEMIX_API int SchemixPrintTimeDataN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose,
                                      uint16_t count, int precision, const char* format);
SCHEMIX_API int SchemixPrintDegreesDataN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose,
                                         uint16_t count, int precision, const char* format);
SCHEMIX_API int SchemixPrintEnumDataN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose,
                                      uint16_t count, uint16_t recordIndex, const msgfmt* block, const char* separator);
SCHEMIX_API int SchemixPrintDataExN(char* out, size_t room, const void* value, uint8_t type, uint8_t purpose,
                                    uint16_t count, uint16_t recordIndex, const msgfmt* block, int precision,
                                    const char* format);

// --- Fields of a record (record of `length` bytes, element from a lookup or walk) -----

SCHEMIX_API int SchemixPrintNormalField(char* out, const void* record, uint32_t length, const msguser* element,
                                        int precision, const char* format);
SCHEMIX_API int SchemixPrintTimeField(char* out, const void* record, uint32_t length, const msguser* element,
                                      int precision, const char* format);
SCHEMIX_API int SchemixPrintDegreesField(char* out, const void* record, uint32_t length, const msguser* element,
                                         int precision, const char* format);
SCHEMIX_API int SchemixPrintEnumField(char* out, const void* record, uint32_t length, const msgfmt* block,
                                      const msguser* element, const char* separator);
SCHEMIX_API int SchemixPrintFieldUser(char* out, const void* record, uint32_t length, const msgfmt* block,
                                      const msguser* element, int precision, const char* format);
SCHEMIX_API int SchemixPrintField(char* out, const void* record, uint32_t length, const msguser* element,
                                  int precision);
SCHEMIX_API int SchemixPrintFieldUserN(char* out, size_t room, const void* record, uint32_t length, const msgfmt* block,
                                       const msguser* element, int precision, const char* format);

// --- Whole records ----------------------------------------------------------------------

/// The text of every element of the record: names on gives "path=value",
/// multi-line gives one item per line indented by depth. Every field is bounded
/// by `length`.
SCHEMIX_API int SchemixPrintAllFieldsEx(char* out, const msgfmt* block, const void* record, uint32_t length, int names,
                                        int multiLine);
SCHEMIX_API int SchemixPrintAllFields(char* out, const msgfmt* block, const void* record, uint32_t length);
SCHEMIX_API int SchemixPrintAllFieldsExN(char* out, size_t room, const msgfmt* block, const void* record,
                                         uint32_t length, int names, int multiLine);

/// The degree sign in use (read from DEGREESSYMBOL on first use).
SCHEMIX_API char SchemixDegreeSign();
