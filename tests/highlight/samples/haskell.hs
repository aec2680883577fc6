{-# LANGUAGE OverloadedStrings #-}
module Main (main) where

import qualified Data.Map as M
import Data.List (sortBy)
import Data.Ord (comparing)

-- | A simple expression type.
data Expr
  = Num Double
  | Add Expr Expr
  | Mul Expr Expr
  deriving (Show, Eq)

eval :: Expr -> Double
eval (Num n) = n
eval (Add a b) = eval a + eval b
eval (Mul a b) = eval a * eval b

wordFreq :: String -> M.Map String Int
wordFreq = foldr (\w -> M.insertWith (+) w 1) M.empty . words

class Pretty a where
  pretty :: a -> String

instance Pretty Expr where
  pretty (Num n) = show n
  pretty e = "<" ++ show e ++ ">"

main :: IO ()
main = do
  let e = Add (Num 1.5) (Mul (Num 2) (Num 3))
  print (eval e)
  mapM_ print $ sortBy (comparing snd) $ M.toList (wordFreq "a b a c")
  putStrLn $ if eval e > 5 then "big" else 'x' : "small"
