defmodule Shop.Cart do
  @moduledoc """
  A shopping cart.
  """
  alias Shop.Item
  @tax 0.2

  defstruct items: [], owner: nil

  @spec total(%__MODULE__{}) :: float
  def total(%__MODULE__{items: items}) do
    items
    |> Enum.map(fn %Item{price: p, qty: q} -> p * q end)
    |> Enum.sum()
    |> Kernel.*(1 + @tax)
  end

  def add(cart, item) when is_map(item), do: %{cart | items: [item | cart.items]}

  defp log(msg), do: IO.puts("[cart] #{msg}")

  def run do
    case File.read("cart.json") do
      {:ok, body} -> log("loaded #{byte_size(body)} bytes")
      {:error, reason} -> raise "cannot read: #{inspect(reason)}"
    end
    ~r/^\d+$/ |> Regex.match?("123")
  end
end
