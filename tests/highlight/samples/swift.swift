import Foundation

protocol Shape {
    var area: Double { get }
}

struct Circle: Shape {
    let radius: Double
    var area: Double { .pi * radius * radius }
}

enum NetworkError: Error {
    case timeout(seconds: Int)
    case badStatus(code: Int)
}

final class Loader {
    private var cache: [URL: Data] = [:]

    func load(_ url: URL) async throws -> Data {
        if let hit = cache[url] { return hit }
        let (data, response) = try await URLSession.shared.data(from: url)
        guard let http = response as? HTTPURLResponse, http.statusCode == 200 else {
            throw NetworkError.badStatus(code: -1)
        }
        cache[url] = data
        return data
    }
}

let shapes: [Shape] = [Circle(radius: 1.5), Circle(radius: 2)]
let total = shapes.map(\.area).reduce(0, +)
print("Total area: \(String(format: "%.2f", total))")
// end
