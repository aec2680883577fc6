using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading.Tasks;

namespace Store
{
    public record Product(int Id, string Name, decimal Price);

    public interface IRepository<T> where T : class
    {
        Task<T?> GetAsync(int id);
    }

    /// <summary>In-memory products.</summary>
    public sealed class ProductRepository : IRepository<Product>
    {
        private readonly Dictionary<int, Product> _items = new();
        public int Count => _items.Count;

        public Task<Product?> GetAsync(int id) =>
            Task.FromResult(_items.TryGetValue(id, out var p) ? p : null);

        public void Add(Product p)
        {
            if (p is null) throw new ArgumentNullException(nameof(p));
            _items[p.Id] = p;
        }
    }

    internal static class Program
    {
        private static async Task Main(string[] args)
        {
            var repo = new ProductRepository();
            repo.Add(new Product(1, "Pen", 1.5m));
            var cheap = from p in new[] { await repo.GetAsync(1) } where p?.Price < 2 select p.Name;
            Console.WriteLine($"Found {cheap.Count()} cheap items; @\"verbatim\" {0x2A}");
        }
    }
}
