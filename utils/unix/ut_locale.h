// The locale name from the environment and the alias table that turns the
// many spellings of a locale into one canonical language_TERRITORY.CODESET
// name. The client charset and language defaults are derived from the result.
#pragma once

// The value of the first of LC_ALL, LC_MESSAGES, LC_CTYPE and LANG that is
// set (an empty value counts), or null. Points into the environment.
const char* ut_locale_name();

// The canonical name of the first table row whose alias or canonical name
// equals name exactly; name itself when no row does; null for null.
const char* ut_locale_alias(const char* name);
