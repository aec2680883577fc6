# frozen_string_literal: true
require 'json'

module Shop
  class Cart
    attr_reader :items
    TAX = 0.2

    def initialize(owner, items = [])
      @owner = owner
      @items = items
      @@count ||= 0
    end

    def add(name, price:, qty: 1)
      @items << { name: name, price: price, qty: qty }
      self
    end

    def total
      sum = @items.sum { |i| i[:price] * i[:qty] }
      (sum * (1 + TAX)).round(2)
    end

    def to_s
      "#{@owner}: #{@items.size} items, total #{total}"
    end
  end
end

cart = Shop::Cart.new("ann")
cart.add("pen", price: 1.5).add("book", price: 12, qty: 2)
puts cart
puts cart.items.map(&:to_json).join("\n") if cart.items.any?
%w[a b c].each_with_index do |x, i|
  next if i.zero?
  print x =~ /b/ ? :yes : :no
end
