#pragma once

#include <QString>
#include <array>

// The fixed table of exit countries the user can choose from: an upper-case two-letter code and an
// English display name per row, in the alphabetical order of the names.
struct Country {
    const char16_t* code;
    const char16_t* name;
};

inline constexpr std::array<Country, 31> CountryTable{{
    {u"AU", u"Australia"},
    {u"AT", u"Austria"},
    {u"BE", u"Belgium"},
    {u"BR", u"Brazil"},
    {u"CA", u"Canada"},
    {u"CZ", u"Czech Republic"},
    {u"DK", u"Denmark"},
    {u"FI", u"Finland"},
    {u"FR", u"France"},
    {u"DE", u"Germany"},
    {u"GR", u"Greece"},
    {u"IS", u"Iceland"},
    {u"IN", u"India"},
    {u"IE", u"Ireland"},
    {u"IL", u"Israel"},
    {u"IT", u"Italy"},
    {u"JP", u"Japan"},
    {u"KR", u"Korea"},
    {u"NL", u"Netherlands"},
    {u"NZ", u"New Zealand"},
    {u"NO", u"Norway"},
    {u"PT", u"Portugal"},
    {u"RU", u"Russian Federation"},
    {u"SG", u"Singapore"},
    {u"SI", u"Slovenia"},
    {u"ZA", u"South Africa"},
    {u"ES", u"Spain"},
    {u"SE", u"Sweden"},
    {u"CH", u"Switzerland"},
    {u"GB", u"United Kingdom"},
    {u"US", u"United States"},
}};
