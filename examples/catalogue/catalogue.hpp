#pragma once
// A sample server: a town library's catalogue. It uses every kind of property the control
// handles, so the demo can show all of them surviving a copy and a Stream round trip.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replicor/currency.hpp"
#include "replicor/date.hpp"
#include "replicor/decimal.hpp"
#include "replicor/error_value.hpp"
#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/variant.hpp"

namespace catalogue {

/// Someone who writes books.
class Author : public replicor::Object {
  public:
    std::string name;
    replicor::Date born;
    std::string country;
};

/// A book lent out: who has it, until when, and the fine so far (exact to the cent and beyond).
class Loan : public replicor::Object {
  public:
    std::string borrower;
    replicor::Date due;
    replicor::Decimal fine;
};

/// One copy of a book on a shelf; books on a shelf form a chain through Next.
class Book : public replicor::Object {
  public:
    std::string title;
    std::string isbn;
    replicor::Date published;
    replicor::Currency price;
    std::int16_t pages = 0;
    float weightKg = 0;
    std::uint8_t condition = 0;      // 0 (new) to 255 (falling apart)
    std::shared_ptr<Author> author;  // shared between books by the same author
    replicor::ObjectRef loan;        // Nothing while the book is on its shelf
    replicor::ObjectRef next;
    std::vector<std::uint8_t> ratings;                       // readers' marks, 1 to 5
    replicor::SafeArray dimensionsCm{replicor::vt::Double};  // (1 To 3): height, width, depth
};

/// A shelf: its label, where it stands, and the first book of its chain.
class Shelf : public replicor::Object {
  public:
    std::string label;
    std::int32_t position = 0;
    replicor::ObjectRef firstBook;
    /// Computed: how many books stand on the shelf.
    std::int32_t BookCount() const;
};

/// A museum of the partner network: a class of another server, so an external object.
class Museum : public replicor::Object {
  public:
    std::string name;
};

/// The library: every scalar type, typed and Variant arrays, subobjects, a shared one, a
/// Nothing, a read-only property and an object of the second server.
class Library : public replicor::Object {
  public:
    std::string name;
    replicor::Date founded;
    replicor::Currency budget;
    replicor::Decimal endowment;
    std::int32_t visitorsPerYear = 0;
    std::int16_t floors = 0;
    float rating = 0;
    double areaM2 = 0;
    bool openOnSundays = false;
    std::uint8_t branchCode = 0;
    replicor::ErrorValue lastAudit;
    replicor::SafeArray openingHours{replicor::vt::Integer};  // (1 To 7, 0 To 1): open, close
    std::vector<std::string> tags;
    replicor::Variant notes;  // a Variant array with a nested array inside
    replicor::Variant motto;  // a Variant holding a plain String
    replicor::ObjectRef frontDesk;
    replicor::ObjectRef readingRoom;
    replicor::ObjectRef newArrivals;  // the same Shelf as frontDesk
    replicor::ObjectRef annex;        // Nothing: not built yet
    replicor::ObjectRef partner;      // a Museum of the "Partners" server
    /// Computed: how many books the library holds.
    std::int32_t BookCount() const;
};

/// Registers the servers "Catalogue" and "Partners" (once).
void RegisterCatalogue();

/// A small library with two shelves, five books, three authors and one loan.
std::shared_ptr<Library> MakeSampleLibrary();

}  // namespace catalogue
