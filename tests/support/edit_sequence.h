// A seeded generator of edit sequences on a small blog, and the output trees
// compared: incremental builds and watch mode must both equal clean builds.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace kelvara::testing {

namespace fs = std::filesystem;

// Every entry below `root`: directories by name, files by their bytes, links
// by their target text.
inline std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file: " + ReadFile(it->path().string());
    }
  }
  return out;
}

// The difference of two trees, for the failure message.
inline std::string Diff(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& want) {
  std::string out;
  for (const auto& [name, what] : got) {
    auto it = want.find(name);
    if (it == want.end()) {
      out += "  only in the incremental build: " + name + "\n";
    } else if (it->second != what) {
      out += "  differs: " + name + "\n    incremental: " + what.substr(0, 300) +
             "\n    clean:       " + it->second.substr(0, 300) + "\n";
    }
  }
  for (const auto& [name, what] : want) {
    if (!got.count(name)) out += "  only in the clean build: " + name + "\n";
  }
  return out;
}

constexpr const char* kTemplate =
    R"({{ define "page" }}<html><title>{{ .Site.Other.Title }}{{ if .Title }}: {{ .Title }}{{ end }}</title>
<body>{{ .Content }}<footer>{{ template "foot" }}</footer></body></html>
{{ end }}
{{ define "foot" }}plain{{ end }}
{{ define "post" }}<h1>{{ .Title }}</h1><p>{{ .Date.Format "2006-01-02" }} {{ range .Tags }}[{{ . }}]{{ end }}</p>
{{ .Content }}{{ end }}
{{ define "tag" }}# {{ .Title }}
{{ range .Site.Pages.WithTag .Title }}
- [{{ .Title }}](/{{ .Url }})
{{- end }}
{{ end }}
)";

constexpr const char* kIndex = R"(title: Home
----
<ul>
{{- range .Site.Pages.Children "blog/" }}
<li>{{ .Date.Format "2006-01-02" }} <a href="/{{ .Url }}">{{ .Title }}</a>{{ range .Tags }} {{ . }}{{ end }}</li>
{{- end }}
</ul>
)";

constexpr const char* kFeed = R"(<feed><title>{{ .Site.Other.Title }}</title>
{{- range (.Site.Pages.Children "blog/").Slice 0 3 }}
<entry><title>{{ .Title }}</title><content>{{ .Process.Content }}</content></entry>
{{- end }}
</feed>
)";

inline std::string Config(int variant) {
  return "TEMPLATES = site.tmpl layouts\nSOURCE = src\nOUTPUT = out\nTITLE = Site " +
         std::to_string(variant) +
         "\n\n"
         "blog/*.md:\n\tconfig\n\text .html\n\tdirectorify\n\ttags tags/*.tag\n\tmarkdown\n"
         "\ttemplate post\n\ttemplate page\n\n"
         "*.tag: blog/*.md\n\text .html\n\tdirectorify\n\ttemplate tag\n\tmarkdown\n"
         "\ttemplate page\n\n"
         "blog.atom: blog/*.md\n\tinner-template\n\n"
         "index.html: blog/*.md\n\tconfig\n\tinner-template\n\ttemplate page\n";
}

struct Post {
  std::string title;
  std::vector<std::string> tags;
  std::string body;
  int day = 1;
};

inline std::string PostText(const Post& p) {
  std::string tags;
  for (const auto& t : p.tags) tags += (tags.empty() ? "" : ", ") + t;
  char date[16];
  std::snprintf(date, sizeof date, "2020-%02d-%02d", 1 + (p.day / 28) % 12, 1 + p.day % 28);
  return "title: " + p.title + "\ndate: " + date + (tags.empty() ? "" : "\ntags: " + tags) +
         "\n----\n" + p.body + "\n";
}

class Edits {
 public:
  // With `byHand` off, no output is deleted by hand and no template file is
  // added to or removed from the directory `layouts` (watch mode rebuilds on
  // changes to the sources and to the template files it started with).
  Edits(const std::string& dir, unsigned seed, bool byHand = true)
      : dir_(dir), rng_(seed), byHand_(byHand) {
    WriteFile(dir_ + "/config", Config(config_));
    WriteFile(dir_ + "/site.tmpl", Template());
    fs::create_directories(dir_ + "/layouts");
    WriteFile(dir_ + "/src/index.html", kIndex);
    WriteFile(dir_ + "/src/blog.atom", kFeed);
    WriteFile(dir_ + "/src/static/style.css", "body { margin: 0 }\n");
    statics_.push_back("style.css");
    for (int i = 0; i < 4; ++i) AddPost();
  }

  // One random edit; returns what it did.
  std::string Step() {
    switch (Pick(14)) {
      case 0:
      case 1: {
        // Same length and a new text: only the file's status tells.
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        Post& p = posts_[name];
        std::string body = p.body;
        for (char& c : body) c = c == 'a' ? 'b' : c == 'b' ? 'a' : c;
        if (body == p.body) body.back() = body.back() == 'x' ? 'y' : 'x';
        Save(name, p);  // the old copy, for a restore later
        p.body = body;
        Write(name);
        return "body of " + name;
      }
      case 2: {
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        Save(name, posts_[name]);
        posts_[name].title = "Title " + std::to_string(Pick(1000));
        Write(name);
        return "title of " + name;
      }
      case 3: {
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        Save(name, posts_[name]);
        posts_[name].tags = SomeTags();
        Write(name);
        return "tags of " + name;
      }
      case 4:
        return AddPost();
      case 5: {
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        posts_.erase(name);
        fs::remove(Source(name));
        return "deleted " + name;
      }
      case 6: {
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        std::string to = "post" + std::to_string(next_++) + ".md";
        posts_[to] = posts_[name];
        posts_.erase(name);
        fs::rename(Source(name), Source(to));
        return "renamed " + name + " to " + to;
      }
      case 7: {
        // An older copy put back with its old time (a backup, cp -p, rsync -t).
        std::string name = SomePost();
        if (name.empty() || !history_.count(name)) return AddPost();
        posts_[name] = history_[name];
        Write(name);
        SetMtime(Source(name), 1300000000 + Pick(1000));
        return "restored an older " + name;
      }
      case 8:
        ++template_;
        WriteFile(dir_ + "/site.tmpl", Template());
        return "template";
      case 9:
        config_ = (config_ + 1) % 3;
        WriteFile(dir_ + "/config", Config(config_));
        return "configuration";
      case 10: {
        if (Pick(2) == 0 && statics_.size() > 1) {
          size_t i = 1 + Pick(static_cast<int>(statics_.size()) - 1);
          fs::remove(dir_ + "/src/static/" + statics_[i]);
          statics_.erase(statics_.begin() + static_cast<long>(i));
          return "deleted a copied file";
        }
        std::string name = "extra" + std::to_string(next_++);
        if (Pick(3) == 0) {
          fs::create_symlink("style.css", dir_ + "/src/static/" + name + ".css");
        } else {
          WriteFile(dir_ + "/src/static/" + name + ".css", "/* " + name + " */\n");
        }
        statics_.push_back(name + ".css");
        return "added a copied file";
      }
      case 11: {
        // An output deleted by hand.
        if (!byHand_) return AddPost();
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_ + "/out", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
          if (!it->is_directory()) files.push_back(it->path().string());
        }
        if (files.empty()) return "nothing";
        fs::remove(files[Pick(static_cast<int>(files.size()))]);
        return "deleted an output";
      }
      case 12: {
        // A template file added to the directory (sometimes with an old
        // time) or removed from it: the last one defining "foot" wins.
        if (!byHand_) return AddPost();
        if (!layouts_.empty() && Pick(2) == 0) {
          size_t i = static_cast<size_t>(Pick(static_cast<int>(layouts_.size())));
          fs::remove(dir_ + "/layouts/" + layouts_[i]);
          layouts_.erase(layouts_.begin() + static_cast<long>(i));
          return "removed a template file";
        }
        std::string name = "l" + std::to_string(next_++) + ".tmpl";
        std::string path = dir_ + "/layouts/" + name;
        WriteFile(path, "{{ define \"foot\" }}from " + name + "{{ end }}\n");
        if (Pick(2) == 0) SetMtime(path, 1300000000 + Pick(1000));
        layouts_.push_back(name);
        return "added a template file";
      }
      case 13: {
        // A stylesheet edited in place.
        const std::string& name = statics_[Pick(static_cast<int>(statics_.size()))];
        std::string path = dir_ + "/src/static/" + name;
        if (fs::is_symlink(path)) return AddPost();
        WriteFile(path,
                  "/* " + name + " */ body { margin: " + std::to_string(Pick(100)) + "px }\n");
        return "restyled " + name;
      }
      default: {
        // A post that leaves its tag alone: a tag page goes with its last post.
        std::string name = SomePost();
        if (name.empty()) return AddPost();
        Save(name, posts_[name]);
        posts_[name].tags = {"t" + std::to_string(Pick(3))};
        Write(name);
        return "only tag of " + name;
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string Source(const std::string& name) const { return dir_ + "/src/blog/" + name; }
  std::string Template() const {
    return std::string(kTemplate) + "{{ define \"unused\" }}" + std::to_string(template_) +
           "{{ end }}\n" + (template_ % 2 ? "" : "{{ define \"sig\" }}x{{ end }}\n");
  }
  std::string SomePost() {
    if (posts_.empty()) return "";
    auto it = posts_.begin();
    std::advance(it, Pick(static_cast<int>(posts_.size())));
    return it->first;
  }
  std::vector<std::string> SomeTags() {
    std::vector<std::string> tags;
    for (const char* t : {"news", "web", "misc"}) {
      if (Pick(2)) tags.push_back(t);
    }
    return tags;
  }
  std::string AddPost() {
    std::string name = "post" + std::to_string(next_++) + ".md";
    Post p;
    p.title = "Post " + name;
    p.tags = SomeTags();
    p.body = "Some *text* of " + name + " with a b c.";
    p.day = Pick(300);
    posts_[name] = p;
    Write(name);
    return "added " + name;
  }
  void Save(const std::string& name, const Post& p) { history_[name] = p; }
  void Write(const std::string& name) { WriteFile(Source(name), PostText(posts_[name])); }

  std::string dir_;
  std::mt19937 rng_;
  std::map<std::string, Post> posts_;
  std::map<std::string, Post> history_;
  std::vector<std::string> statics_;
  std::vector<std::string> layouts_;
  int next_ = 0;
  int template_ = 0;
  int config_ = 0;
  bool byHand_ = true;
};

// A clean build of a copy of the sources in `work` (configuration, template
// file, template directory and source tree), made in the fresh directory
// `clean`.
inline RunResult CleanBuild(const std::string& work, const std::string& clean) {
  fs::create_directories(clean);
  for (const char* f : {"config", "site.tmpl"}) fs::copy(work + "/" + f, clean + "/" + f);
  for (const char* d : {"layouts", "src"}) {
    fs::copy(work + "/" + d, clean + "/" + d,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  return RunKelvara({"config"}, clean);
}

// The seeds a property test runs and the steps of each: in the suite its own
// `seed` for `steps` steps; KELVARA_PROPERTY_SEEDS=N runs N seeds from
// KELVARA_PROPERTY_FIRST (1 unless set, so that a long run can be split)
// for `longSteps` each; KELVARA_PROPERTY_STEPS sets the steps either way.
struct PropertyRuns {
  std::vector<unsigned> seeds;
  int steps = 0;
};

inline PropertyRuns PropertyRunsFromEnv(unsigned seed, int steps, int longSteps) {
  auto envInt = [](const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
  };
  PropertyRuns runs;
  int seeds = envInt("KELVARA_PROPERTY_SEEDS", 0);
  runs.steps = envInt("KELVARA_PROPERTY_STEPS", seeds ? longSteps : steps);
  if (seeds == 0) runs.seeds.push_back(seed);
  int first = envInt("KELVARA_PROPERTY_FIRST", 1);
  for (int n = first; n < first + seeds; ++n) runs.seeds.push_back(static_cast<unsigned>(n));
  return runs;
}

}  // namespace kelvara::testing
