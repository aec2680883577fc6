package example

import scala.concurrent.{Future, ExecutionContext}
import scala.util.{Success, Failure}

sealed trait Shape { def area: Double }
case class Circle(r: Double) extends Shape { def area: Double = math.Pi * r * r }
case class Rect(w: Double, h: Double) extends Shape { def area = w * h }

object Main extends App {
  implicit val ec: ExecutionContext = ExecutionContext.global

  val shapes: List[Shape] = List(Circle(1.0), Rect(2, 3))
  val total = shapes.map(_.area).sum

  def describe(s: Shape): String = s match {
    case Circle(r) if r > 1 => s"big circle $r"
    case Circle(_)          => "circle"
    case Rect(w, h)         => s"rect ${w}x${h}"
  }

  Future(total * 2).onComplete {
    case Success(v) => println(f"total: $v%.2f")
    case Failure(e) => println(e.getMessage)
  }
  for (s <- shapes; d = describe(s)) println(d)
  val xs = for { i <- 1 to 3 } yield i * 'a'.toInt
}
