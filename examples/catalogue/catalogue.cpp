/*
 * Implements the catalogue's two computed counts, registers its classes with the replicor servers,
 * and builds the sample library that the demo copies and streams. RegisterCatalogue runs its body
 * only once per process. It puts Author, Loan, Book, Shelf and Library in the server "Catalogue"
 * and Museum in "Partners", binding each property to a member and exposing BookCount read-only.
 * MakeSampleLibrary builds the authors, makes books through MakeBook, links them into one chain
 * per shelf through Chain, and hangs the shelves, a loan and a museum off one Library. The counts
 * walk those chains, so they rely on each chain ending in Nothing.
 */
#include "catalogue.hpp"

#include <mutex>  // one registration

#include "replicor/class_builder.hpp"
#include "replicor/server.hpp"

namespace catalogue {

using replicor::ClassBuilder;
namespace vt = replicor::vt;

// Follows the chain from firstBook through each Book's next until a link is Nothing, so an empty
// shelf gives 0. Each link is cast to Book with static_cast, so every object on the chain must be
// a Book, and the chain must end in Nothing for the loop to stop.
std::int32_t Shelf::BookCount() const {
    std::int32_t count = 0;
    for (auto book = firstBook; book; book = static_cast<const Book&>(*book).next)
        ++count;
    return count;
}

// Adds the counts of frontDesk and readingRoom only, skipping either one when it is Nothing.
// newArrivals is not visited, so in the sample the front shelf, which newArrivals also holds, is
// counted once. For the sample, 2 books in front plus 3 in the reading room give 5.
std::int32_t Library::BookCount() const {
    std::int32_t count = 0;
    for (const auto& shelf : {frontDesk, readingRoom})
        if (shelf) count += static_cast<const Shelf&>(*shelf).BookCount();
    return count;
}

void RegisterCatalogue() {
    // The once_flag makes repeated calls from any caller register the two servers only on the
    // first call.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& catalogue = replicor::Servers().Add("Catalogue");
        catalogue.AddClass<Author>("Author", [](ClassBuilder<Author>& c) {
            c.Property("Name", &Author::name)
                .Property("Born", &Author::born)
                .Property("Country", &Author::country);
        });
        catalogue.AddClass<Loan>("Loan", [](ClassBuilder<Loan>& c) {
            c.Property("Borrower", &Loan::borrower)
                .Property("Due", &Loan::due)
                .Property("Fine", &Loan::fine);
        });
        // DimensionsCm, like OpeningHours below, names the element type of its SafeArray
        // explicitly.
        catalogue.AddClass<Book>("Book", [](ClassBuilder<Book>& c) {
            c.Property("Title", &Book::title)
                .Property("Isbn", &Book::isbn)
                .Property("Published", &Book::published)
                .Property("Price", &Book::price)
                .Property("Pages", &Book::pages)
                .Property("WeightKg", &Book::weightKg)
                .Property("Condition", &Book::condition)
                .Property("Author", &Book::author)
                .Property("Loan", &Book::loan)
                .Property("Next", &Book::next)
                .Property("Ratings", &Book::ratings)
                .Property("DimensionsCm", &Book::dimensionsCm, vt::Double);
        });
        // BookCount is registered from the const member function through ReadOnly rather than from
        // a field.
        catalogue.AddClass<Shelf>("Shelf", [](ClassBuilder<Shelf>& c) {
            c.Property("Label", &Shelf::label)
                .Property("Position", &Shelf::position)
                .Property("FirstBook", &Shelf::firstBook)
                .ReadOnly("BookCount", &Shelf::BookCount);
        });
        catalogue.AddClass<Library>("Library", [](ClassBuilder<Library>& c) {
            c.Property("Name", &Library::name)
                .Property("Founded", &Library::founded)
                .Property("Budget", &Library::budget)
                .Property("Endowment", &Library::endowment)
                .Property("VisitorsPerYear", &Library::visitorsPerYear)
                .Property("Floors", &Library::floors)
                .Property("Rating", &Library::rating)
                .Property("AreaM2", &Library::areaM2)
                .Property("OpenOnSundays", &Library::openOnSundays)
                .Property("BranchCode", &Library::branchCode)
                .Property("LastAudit", &Library::lastAudit)
                .Property("OpeningHours", &Library::openingHours, vt::Integer)
                .Property("Tags", &Library::tags)
                .Property("Notes", &Library::notes)
                .Property("Motto", &Library::motto)
                .Property("FrontDesk", &Library::frontDesk)
                .Property("ReadingRoom", &Library::readingRoom)
                .Property("NewArrivals", &Library::newArrivals)
                .Property("Annex", &Library::annex)
                .Property("Partner", &Library::partner)
                .ReadOnly("BookCount", &Library::BookCount);
        });
        // Museum goes in a second server, "Partners", so to a control named for "Catalogue" a
        // Museum belongs to another server.
        replicor::Servers().Add("Partners").AddClass<Museum>("Museum", [](ClassBuilder<Museum>& c) {
            c.Property("Name", &Museum::name);
        });
    });
}

namespace {

std::shared_ptr<Book> MakeBook(std::string title, std::string isbn, int year, std::int64_t cents,
                               std::int16_t pages, std::shared_ptr<Author> author) {
    auto book = std::make_shared<Book>();
    book->title = std::move(title);
    book->isbn = std::move(isbn);
    // Every book gets the same fixed month and day; only the year varies.
    book->published = replicor::MakeDate(year, 3, 14);
    // The price arrives in cents and is multiplied by 100 into the Currency's scaled units: 1499
    // becomes 149900.
    book->price = replicor::Currency::FromScaled(cents * 100);
    book->pages = pages;
    // Weight, condition, the last rating, and height and depth are all derived from pages. For
    // Ficciones' 174 pages this gives 0.2088 kg, condition 174, a last rating of 1 + 4 = 5, a
    // height of 21 + 6 = 27 and a depth of 0.435.
    book->weightKg = static_cast<float>(pages) * 0.0012f;
    // pages % 200 keeps the value inside the uint8_t range; 333 pages give 133.
    book->condition = static_cast<std::uint8_t>(pages % 200);
    book->author = std::move(author);
    book->ratings = {5, 4, 5, static_cast<std::uint8_t>(1 + pages % 5)};
    // A one-dimensional Double array indexed 1 to 3, filled below as height, width and depth.
    book->dimensionsCm = replicor::SafeArray(vt::Double, {{1, 3}});
    book->dimensionsCm.Set({1}, 21.0 + pages % 7);
    book->dimensionsCm.Set({2}, 14.8);
    book->dimensionsCm.Set({3}, pages / 400.0);
    return book;
}

std::shared_ptr<Author> MakeAuthor(std::string name, int year, std::string country) {
    auto author = std::make_shared<Author>();
    author->name = std::move(name);
    author->born = replicor::MakeDate(year, 1, 1);
    author->country = std::move(country);
    return author;
}

// Takes the books by value and points each one's next at its successor, leaving the last book's
// next unchanged, which for fresh books is Nothing. An empty list gives Nothing; otherwise the
// first book is returned as the chain's head.
replicor::ObjectRef Chain(std::vector<std::shared_ptr<Book>> books) {
    for (std::size_t i = 0; i + 1 < books.size(); ++i)
        books[i]->next = books[i + 1];
    return books.empty() ? nullptr : books.front();
}

}  // namespace

std::shared_ptr<Library> MakeSampleLibrary() {
    // Woolf and Borges are each shared by two books, so the graph holds the same Author object
    // under several properties.
    auto woolf = MakeAuthor("Virginia Woolf", 1882, "United Kingdom");
    auto borges = MakeAuthor("Jorge Luis Borges", 1899, "Argentina");
    auto lem = MakeAuthor("Stanis\u0142aw Lem", 1921, "Poland");

    // Ficciones is the only book given a loan; every other book's loan stays Nothing.
    auto fictions = MakeBook("Ficciones", "978-0-8021-3030-9", 1944, 1499, 174, borges);
    auto loan = std::make_shared<Loan>();
    loan->borrower = "R. Ortega";
    loan->due = replicor::MakeDate(2026, 12, 24, 18, 0, 0);
    loan->fine = replicor::Decimal{125, 0, 2, false};  // 1.25
    fictions->loan = loan;

    auto front = std::make_shared<Shelf>();
    front->label = "New and noteworthy";
    front->position = 1;
    front->firstBook =
        Chain({fictions, MakeBook("Solaris", "978-0-15-602760-1", 1961, 1250, 204, lem)});

    auto reading = std::make_shared<Shelf>();
    reading->label = "Reading room, west wall";
    reading->position = 12;
    reading->firstBook =
        Chain({MakeBook("Orlando", "978-0-15-670160-0", 1928, 1399, 333, woolf),
               MakeBook("The Waves", "978-0-15-694960-6", 1931, 1199, 297, woolf),
               MakeBook("The Aleph", "978-0-14-243788-1", 1949, 1600, 210, borges)});

    auto library = std::make_shared<Library>();
    library->name = "Riverside Public Library";
    library->founded = replicor::MakeDate(1907, 5, 2, 10, 30, 0);
    library->budget = replicor::Currency::FromScaled(4'250'000'1234);
    library->endowment = replicor::Decimal{123456789012345678ULL, 42, 6, false};
    library->visitorsPerYear = 182'340;
    library->floors = 3;
    library->rating = 4.7f;
    library->areaM2 = 2450.75;
    library->openOnSundays = true;
    library->branchCode = 7;
    library->lastAudit = replicor::ErrorValue{0};
    // Seven rows indexed 1 to 7 by two columns, 0 and 1, holding opening and closing hours. Days 1
    // to 5 run 9 to 20, day 6 runs 9 to 16 and day 7 runs 12 to 16.
    library->openingHours = replicor::SafeArray(vt::Integer, {{1, 7}, {0, 2}});
    for (std::int32_t day = 1; day <= 7; ++day) {
        library->openingHours.Set({day, 0}, std::int16_t(day == 7 ? 12 : 9));
        library->openingHours.Set({day, 1}, std::int16_t(day >= 6 ? 16 : 20));
    }
    library->tags = {"public", "lending", "archive", ""};
    // Elements 0 to 2 are filled below with a string, an int32 and a nested array of two strings.
    replicor::SafeArray notes(vt::Variant, {{0, 3}});
    notes.Set({0}, "Renovated in");
    notes.Set({1}, std::int32_t{1998});
    notes.Set(
        {2}, replicor::Variant(replicor::SafeArray::FromVector<std::string>({"roof", "lifts"}, 1)));
    library->notes = replicor::Variant(std::move(notes));
    library->motto = "Read, return, repeat.";
    library->frontDesk = front;
    library->readingRoom = reading;
    // newArrivals holds the very Shelf that frontDesk holds, and annex is never set, so it stays
    // Nothing.
    library->newArrivals = front;
    auto museum = std::make_shared<Museum>();
    museum->name = "Harbour Museum";
    // The partner is a Museum of the "Partners" server, so the sample reaches one object outside
    // "Catalogue".
    library->partner = museum;
    return library;
}

}  // namespace catalogue
