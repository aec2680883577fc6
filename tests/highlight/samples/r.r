# Summarise a data set
library(dplyr)

scores <- data.frame(
  name = c("ann", "bo", "cy"),
  score = c(91.5, 78, 85),
  stringsAsFactors = FALSE
)

grade <- function(x, pass = 80) {
  if (is.na(x)) return(NA_character_)
  ifelse(x >= pass, "pass", "fail")
}

result <- scores %>%
  mutate(grade = sapply(score, grade)) %>%
  filter(score > 50) %>%
  arrange(desc(score))

for (i in seq_len(nrow(result))) {
  cat(sprintf("%s: %.1f (%s)\n", result$name[i], result$score[i], result$grade[i]))
}
print(summary(result$score))
x <- 1:10; y <- x^2 + 3L
