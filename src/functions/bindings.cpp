/*
 * Builds the tables through which templates read and change pages, page lists, rules, the site and
 * paginators, and wraps C++ objects as the values that carry those tables. Each table is filled on
 * the first call of its function and kept for the life of the process, so its address can stand
 * for the type. Tables needed as parameter types are fetched while another is being built; those
 * of results are reached inside lambdas that run later, which lets the types refer to each other
 * in circles. Queries that can fail pass through small helpers that hand on the error or wrap the
 * result.
 */
#include "functions/bindings.h"

#include <fmt/format.h>

#include "site/header_parse.h"
#include "site/paginators.h"
#include "site/queries.h"
#include "site/site.h"

namespace kelvara {

using tmpl::Args;
using tmpl::Context;
using tmpl::ObjectBinding;
using tmpl::ParamKind;
using tmpl::Value;

namespace {

const std::vector<std::string> kNoStrings;
const std::map<std::string, std::string> kNoMap;

// Turns a query's result into a template result.
Result<Value> Pages(Result<PageList> r) {
  if (!r) return r.error();
  return PageListValue(std::move(*r));
}

// The page may be null on success too: PageValue keeps it as a typed null page, which is different
// from an error.
Result<Value> OnePage(Result<Page*> r) {
  if (!r) return r.error();
  return PageValue(*r);
}

Result<Value> Truth(Result<bool> r) {
  if (!r) return r.error();
  return Value(*r);
}

// Makes an owned string from the argument's text, for calls that take a std::string rather than a
// view.
std::string Text(const Value& v) { return std::string(v.AsString()); }

}  // namespace

// Fields of the header, built once and never freed. A list or map that was not set reads as an
// empty one, so templates can range over Tags or Other without testing first.
const tmpl::ObjectType& PageHeaderType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<PageHeader>("kelvara.PageHeader");
    t->Field("Title", [](PageHeader& h) { return Value::View(h.Title); });
    t->Field("Tags", [](PageHeader& h) { return Value::Strings(h.Tags ? &*h.Tags : &kNoStrings); });
    t->Field("Date", [](PageHeader& h) { return Value::TimeView(&h.Date); });
    t->Field("Hide", [](PageHeader& h) { return Value(h.Hide); });
    t->Field("Other",
             [](PageHeader& h) { return Value::StringMap(h.Other ? &*h.Other : &kNoMap); });
    return t;
  }();
  return *type;
}

// The table for pages. Entries added with Method receive a reference and so need a real page;
// those added with NilMethod receive the pointer and decide themselves what a null page means.
const tmpl::ObjectType& PageType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<Page>("*kelvara.Page");
    // Makes the header's fields reachable on the page itself, so .Title works without naming the
    // header.
    t->Embed<PageHeader>(PageHeaderType());
    t->Field("Site", [](Page& p) { return SiteValue(p.site); });
    t->Field("Rule", [](Page& p) {
      // The page holds its rule as const while the rule's table is bound to the mutable type,
      // hence the cast. A page without a rule gives nil.
      return p.rule ? Value::Object(const_cast<Rule*>(p.rule), RuleType()) : Value::Nil();
    });
    t->Field("Pattern", [](Page& p) { return Value::View(p.Pattern); });
    t->Field("Source", [](Page& p) { return Value::View(p.Source); });
    t->Field("Path", [](Page& p) { return Value::View(p.Path); });
    t->Field("ModTime", [](Page& p) { return Value::TimeView(&p.ModTime); });
    t->Field("Deps", [](Page& p) { return PageListValue(p.Deps()); });
    // Header edits from templates; the site learns of them (its tag index).
    t->Method("ParseLine", {ParamKind::String}, [](Page& p, Args a, Context&) -> Result<Value> {
      ParseLine(p, a[0].AsString());
      // Has to follow the edit: WithTag on the site's whole list answers from the tag index, which
      // would otherwise not learn of tags changed here.
      p.site->HeadersEdited();
      return Value("");  // prints nothing
    });
    t->Method("SetValue", {ParamKind::String, ParamKind::String},
              [](Page& p, Args a, Context&) -> Result<Value> {
                SetValue(p, a[0].AsString(), a[1].AsString());
                p.site->HeadersEdited();
                return Value("");
              });
    t->Method("Raw", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value::View(p.Raw()); });
    t->Method("Content", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value::View(p.Content()); });
    t->Method("SetContent", {ParamKind::String}, [](Page& p, Args a, Context&) -> Result<Value> {
      // The new text is copied out of the argument, so the page does not depend on the template
      // value that supplied it.
      p.SetContent(Text(a[0]));
      return Value("");
    });
    t->Method("WasRead", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value(p.WasRead()); });
    t->Method("FullPath", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value(p.FullPath()); });
    t->Method("OutputPath", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value(p.OutputPath()); });
    t->Method("Changed", {},
              [](Page& p, Args, Context&) -> Result<Value> { return Value(p.Changed()); });
    // Processing returns the page, so templates can write .Process.Content.
    t->Method("Process", {}, [](Page& p, Args, Context&) -> Result<Value> {
      // A failed processing step stops here, so a template that goes on to .Content never reads
      // the page after an error.
      if (Error err = p.Process()) return err;
      return PageValue(&p);
    });
    // The Url family ends the build on a missing page; the rest fail the call.
    t->NilMethod("Url", {}, [](Page* p, Args, Context&) -> Result<Value> {
      if (p == nullptr) return UrlOfMissingPage();
      return Value::View(UrlView(p));  // the page's path outlives the execution
    });
    t->NilMethod("Name", {}, [](Page* p, Args, Context&) -> Result<Value> {
      if (p == nullptr) return UrlOfMissingPage();
      return Value(Name(p));
    });
    // The parameter type is *t, the table under construction. Calling PageType() at this point
    // would re-enter the initializer of its own static variable, which C++ does not allow.
    t->NilMethod("UrlTo", {*t}, [](Page* p, Args a, Context&) -> Result<Value> {
      // Both ends of the link are tested: a null receiver and a null argument are reported in the
      // same way.
      if (p == nullptr || PageOf(a[0]) == nullptr) return UrlOfMissingPage();
      return Value(UrlTo(p, PageOf(a[0])));
    });
    t->NilMethod("Rel", {ParamKind::String}, [](Page* p, Args a, Context&) -> Result<Value> {
      if (p == nullptr) return UrlOfMissingPage();
      // The buffer is kept per thread so that its capacity is reused from link to link. AppendRel
      // adds to what is there, so it must be cleared first, and the result must be a copy because
      // the next call overwrites the buffer.
      thread_local std::string link;  // a listing asks for thousands
      link.clear();
      AppendRel(link, p, a[0].AsString());
      return Value::Copy(link);
    });
    t->NilMethod("Is", {ParamKind::String}, [](Page* p, Args a, Context&) -> Result<Value> {
      if (p == nullptr) return UrlOfMissingPage();
      return Value(Is(p, a[0].AsString()));
    });
    t->NilMethod("UrlMatches", {ParamKind::String}, [](Page* p, Args a, Context&) -> Result<Value> {
      if (p == nullptr) return UrlOfMissingPage();
      return Truth(UrlMatches(p, a[0].AsString()));
    });
    t->NilMethod("Has", {ParamKind::String, ParamKind::String},
                 [](Page* p, Args a, Context&) -> Result<Value> {
                   if (p == nullptr) {
                     // The key decides how a null page is reported: asking about "Url" is treated
                     // like the Url family, while another key, such as "Title", fails just this
                     // call.
                     if (a[0].AsString() == "Url") return UrlOfMissingPage();
                     return MissingPage("Has");
                   }
                   return Truth(Has(p, a[0].AsString(), a[1].AsString()));
                 });
    // Neighbours of the page itself, found without naming a list. The methods of the same name on
    // a page list take the page as an argument and look in that list instead.
    t->NilMethod("Prev", {}, [](Page* p, Args, Context&) -> Result<Value> {
      if (p == nullptr) return MissingPage("Prev");
      return PageValue(PrevPage(p));
    });
    t->NilMethod("Next", {}, [](Page* p, Args, Context&) -> Result<Value> {
      if (p == nullptr) return MissingPage("Next");
      return PageValue(NextPage(p));
    });
    return t;
  }();
  return *type;
}

namespace {

// Unchecked cast: the value must hold a page list object. The slicing callback below meets this,
// as it is called on values of this very type.
const PageList& ListOf(const Value& v) { return *static_cast<const PageList*>(v.object()); }

}  // namespace

// The table for page lists. It is bound to a const list, so methods that select or reorder return
// a new list and leave the receiver, which may be the site's own, as it was.
const tmpl::ObjectType& PageSliceType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<const PageList>("kelvara.PageSlice");
    t->List([](const PageList& l) { return l.size(); },
            [](const PageList& l, size_t i) {
              // Runs before the element is handed out, with the list and position, so each step of
              // a range can prepare for the pages that follow.
              FetchAhead(l, i);
              return PageValue(l[i]);
            },
            [](const Value& self, size_t i, size_t j) {
              // Copies the page pointers of the half-open span from i to j, so i = 2 and j = 5
              // gives the three pages at 2, 3 and 4. There is no range check here; the caller must
              // pass 0 <= i <= j <= size.
              const PageList& l = ListOf(self);
              return PageListValue(PageList(l.begin() + i, l.begin() + j));
            });
    using L = const PageList;
    t->Method("Len", {}, [](L& l, Args, Context&) -> Result<Value> { return Value(l.size()); });
    t->Method("Less", {ParamKind::Int, ParamKind::Int},
              [](L& l, Args a, Context&) -> Result<Value> {
                // The size is made signed to compare it with template integers, which can be
                // negative. In a list of 3 pages, 0 to 2 are accepted, and -1 or 3 gives the error
                // before anything is indexed.
                int64_t i = a[0].AsInt(), j = a[1].AsInt(), n = static_cast<int64_t>(l.size());
                if (i < 0 || j < 0 || i >= n || j >= n) return Error("index out of range");
                return Value(PageLess(l[i], l[j]));
              });
    t->Method("Get", {ParamKind::Int},
              [](L& l, Args a, Context&) { return OnePage(Get(l, a[0].AsInt())); });
    t->Method("First", {}, [](L& l, Args, Context&) { return OnePage(First(l)); });
    t->Method("Last", {}, [](L& l, Args, Context&) { return OnePage(Last(l)); });
    t->Method("Prev", {PageType()}, [](L& l, Args a, Context&) -> Result<Value> {
      return PageValue(Prev(l, PageOf(a[0])));
    });
    t->Method("Next", {PageType()}, [](L& l, Args a, Context&) -> Result<Value> {
      return PageValue(Next(l, PageOf(a[0])));
    });
    t->Method("Slice", {ParamKind::Int, ParamKind::Int},
              [](L& l, Args a, Context&) { return Pages(Slice(l, a[0].AsInt(), a[1].AsInt())); });
    t->Method("Reverse", {},
              [](L& l, Args, Context&) -> Result<Value> { return PageListValue(Reverse(l)); });
    t->Method("Children", {ParamKind::String}, [](L& l, Args a, Context&) -> Result<Value> {
      // The test is on the list's address, not its contents: a filtered or reversed copy falls
      // through to the scan below, even if it holds the same pages. The emptiness test comes first
      // because front() needs an element, and that page must belong to a site.
      if (!l.empty() && &l == l.front()->site->Pages.get()) {
        return PageSliceValue(l.front()->site->ChildrenOf(a[0].AsString()));
      }
      return PageListValue(Children(l, a[0].AsString()));
    });
    t->Method("WithTag", {ParamKind::String}, [](L& l, Args a, Context&) -> Result<Value> {
      // The site's whole list answers from its tag index.
      if (!l.empty() && &l == l.front()->site->Pages.get()) {
        // Shares the list the site returns instead of wrapping a new one, as the plain query below
        // does.
        return PageSliceValue(l.front()->site->PagesWithTag(a[0].AsString()));
      }
      return PageListValue(WithTag(l, a[0].AsString()));
    });
    t->Method("GlobSource", {ParamKind::String}, [](L& l, Args a, Context&) -> Result<Value> {
      return PageListValue(GlobSource(l, a[0].AsString()));
    });
    // Where and WhereNot can fail, so they go through Pages, unlike filters such as GlobSource
    // that wrap their result directly.
    t->Method("Where", {ParamKind::String, ParamKind::String}, [](L& l, Args a, Context&) {
      return Pages(Where(l, a[0].AsString(), a[1].AsString()));
    });
    t->Method("WhereNot", {ParamKind::String, ParamKind::String}, [](L& l, Args a, Context&) {
      return Pages(WhereNot(l, a[0].AsString(), a[1].AsString()));
    });
    t->Method("BySource", {ParamKind::String}, [](L& l, Args a, Context&) -> Result<Value> {
      return PageValue(BySource(l, a[0].AsString()));
    });
    t->Method("ByPath", {ParamKind::String}, [](L& l, Args a, Context&) -> Result<Value> {
      return PageValue(ByPath(l, a[0].AsString()));
    });
    t->Method("HasPage", {ParamKind::Any}, [](L& l, Args a, Context& ctx) -> Result<Value> {
      // The argument is a template function, called once for each page HasPage asks about.
      Value fn = a[0];
      return Truth(HasPage(l, [&](Page* p) -> Result<bool> {
        Value arg = PageValue(p);
        // Calls back into the running template with one argument. An error from the function ends
        // the search and becomes the result of HasPage; otherwise the template notion of truth is
        // applied, so the function need not return a bool.
        auto r = ctx.Call(fn, Args(&arg, 1));
        if (!r) return r.error();
        return r->Truth();
      }));
    });
    return t;
  }();
  return *type;
}

const tmpl::ObjectType& RuleType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<Rule>("*kelvara.Rule");
    t->Field("Deps", [](Rule& r) { return Value::Strings(&r.Deps); });
    t->Field("Commands", [](Rule& r) {
      // A new list is built at each access, while Deps above is passed as a pointer to the rule's
      // own strings.
      tmpl::ValueList list;
      for (const auto& c : r.Commands) list.emplace_back(Value::View(c.text()));
      return Value::List(std::move(list));
    });
    t->Method("IsDep", {PageType()}, [](Rule& r, Args a, Context&) -> Result<Value> {
      Page* p = PageOf(a[0]);
      if (p == nullptr) return MissingPage("IsDep");
      return Value(r.IsDep(*p));
    });
    // Sets how a rule prints when a template outputs the object itself.
    t->Text([](const Rule& r) { return r.Text(); });
    return t;
  }();
  return *type;
}

const tmpl::ObjectType& SiteType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<Site>("*kelvara.Site");
    t->Field("ConfigPath", [](Site& s) { return Value::View(s.ConfigPath); });
    t->Field("Templates", [](Site& s) {
      return s.Templates ? Value::Strings(&*s.Templates) : Value::Strings(&kNoStrings);
    });
    t->Field("Base", [](Site& s) { return Value::View(s.Base); });
    t->Field("Source", [](Site& s) { return Value::View(s.Source); });
    t->Field("Output", [](Site& s) { return Value::View(s.Output); });
    t->Field("Other", [](Site& s) { return Value::StringMap(&s.Other); });
    t->Field("Rules", [](Site& s) {
      tmpl::ValueMap rules;
      // Builds a map from each entry's key to the list of its rules. The rules are passed as bare
      // pointers and stay owned by the site, so the map must not be used after they are gone.
      for (const auto& e : s.Rules.entries()) {
        tmpl::ValueList list;
        for (const auto& r : e.second) list.push_back(Value::Object(r.get(), RuleType()));
        rules.emplace(e.first, Value::List(std::move(list)));
      }
      return Value::Map(std::move(rules));
    });
    t->Field("ChangedAt", [](Site& s) { return Value::TimeView(&s.ChangedAt); });
    // Passes the site's own shared list rather than a copy. Children and WithTag compare its
    // address to choose the site's quick answers, and a copy here would silently send them to the
    // full scan.
    t->Field("Pages", [](Site& s) { return PageSliceValue(s.Pages); });
    t->Field("ForceRefresh", [](Site& s) { return Value(s.ForceRefresh); });
    t->Method("SubVars", {ParamKind::String}, [](Site& s, Args a, Context&) -> Result<Value> {
      return Value(s.SubVars(a[0].AsString()));
    });
    t->Method("Lookup", {ParamKind::String}, [](Site& s, Args a, Context&) -> Result<Value> {
      // A lookup that finds nothing may yield null, which becomes a typed null page; its NilMethod
      // entries then report the missing page when used.
      return PageValue(s.Lookup(Text(a[0])));
    });
    t->Method("PageBySomePath", {ParamKind::String},
              [](Site& s, Args a, Context&) -> Result<Value> {
                return PageValue(s.PageBySomePath(Text(a[0])));
              });
    t->Method("ProcessAll", {}, [](Site& s, Args, Context&) -> Result<Value> {
      if (Error err = s.ProcessAll()) return err;
      return Value();
    });
    return t;
  }();
  return *type;
}

const tmpl::ObjectType& PaginatorType() {
  static const auto* type = [] {
    auto* t = new ObjectBinding<const Paginator>("*kelvara.Paginator");
    using P = const Paginator;
    t->Field("Number", [](P& p) { return Value(p.Number); });
    t->Field("PathPattern", [](P& p) { return Value::View(p.PathPattern); });
    t->Field("Page", [](P& p) { return PageValue(p.Page); });
    t->Field("Pages", [](P& p) { return PageSliceValue(p.Pages); });
    // A null neighbour becomes nil through PaginatorValue, so a template can test .Prev or .Next
    // before using it.
    t->Method("Prev", {},
              [](P& p, Args, Context&) -> Result<Value> { return PaginatorValue(p.Prev()); });
    t->Method("Next", {},
              [](P& p, Args, Context&) -> Result<Value> { return PaginatorValue(p.Next()); });
    return t;
  }();
  return *type;
}

// Null is wrapped with the page type instead of becoming plain nil. The methods registered with
// NilMethod rely on this to be reached for a missing page.
Value PageValue(Page* page) { return Value::Object(page, PageType()); }

// The value shares ownership, so the list stays alive while a template holds it. The address is
// unchanged, which the test for the site's whole list depends on.
Value PageSliceValue(PageSlice list) {
  return Value::Object(std::shared_ptr<const PageList>(std::move(list)), PageSliceType());
}

// Moves the list to its own shared allocation. Its address therefore differs from the site's list,
// and later queries on it scan its pages.
Value PageListValue(PageList list) {
  return PageSliceValue(std::make_shared<const PageList>(std::move(list)));
}

Value SiteValue(Site* site) { return Value::Object(site, SiteType()); }

Value PaginatorValue(const Paginator* paginator) {
  return paginator ? Value::Object(paginator, PaginatorType()) : Value::Nil();
}

// Checks against the page table while unwrapping, so methods that accept a page must still test
// the result for null.
Page* PageOf(const Value& v) { return v.As<Page>(PageType()); }

}  // namespace kelvara
