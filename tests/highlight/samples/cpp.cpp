/*
 * Sums integers through a constrained template and gets a circle's area through its abstract base,
 * then prints both.
 */
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace shapes {

template <typename T>
concept Numeric = std::is_arithmetic_v<T>;

class Shape {
 public:
  // Virtual because main destroys a Circle through a Shape pointer.
  virtual ~Shape() = default;
  virtual double area() const = 0;
};

class Circle final : public Shape {
 public:
  explicit Circle(double r) : r_(r) {}
  double area() const override { return 3.14159 * r_ * r_; }

 private:
  double r_;
};

template <Numeric T>
T sum(const std::vector<T>& xs) {
  // Starts at zero, so an empty vector sums to 0.
  T total{};
  for (const auto& x : xs) total += x;
  return total;
}

}  // namespace shapes

int main() {
  std::vector<std::unique_ptr<shapes::Shape>> all;
  all.push_back(std::make_unique<shapes::Circle>(2.0));
  auto total = shapes::sum(std::vector<int>{1, 2, 3});
  std::string msg = R"(raw\n)";
  // The area, 3.14159 * 2 * 2 = 12.56636, prints as 12.5664 at the default six digits.
  std::cout << "total: " << total << ", area: " << all[0]->area() << '\n';
  constexpr auto kLimit = 0x10u;
  static_assert(kLimit > 0, "limit");
  return all.empty() ? 1 : 0;
}
