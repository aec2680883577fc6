use std::collections::HashMap;
use std::fmt;

/// A point in the plane.
#[derive(Debug, Clone, Copy, PartialEq)]
pub struct Point {
    x: f64,
    y: f64,
}

impl fmt::Display for Point {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "({}, {})", self.x, self.y)
    }
}

pub enum Shape {
    Circle { center: Point, radius: f64 },
    Polygon(Vec<Point>),
}

fn area(shape: &Shape) -> f64 {
    match shape {
        Shape::Circle { radius, .. } => std::f64::consts::PI * radius * radius,
        Shape::Polygon(points) if points.len() < 3 => 0.0,
        Shape::Polygon(_) => unimplemented!(),
    }
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let mut counts: HashMap<&str, u32> = HashMap::new();
    for word in "a b a c".split_whitespace() {
        *counts.entry(word).or_insert(0) += 1;
    }
    let c = Shape::Circle { center: Point { x: 0.0, y: 0.0 }, radius: 2.5 };
    println!("area = {:.2}, counts = {:?}", area(&c), counts);
    let s = r#"raw "string""#;
    let _bytes = b"bytes\n";
    Ok(())
}
