/* A calculator; its strings include an entry another grammar lacks. */
%lex
%%
\s+                   /* skip whitespace */
[0-9]+("."[0-9]+)?\b  return 'NUMBER'
"+"                   return '+'
<<EOF>>               return 'EOF'
/lex

%token NUMBER "number"
%left '+'
%start expressions
%%
expressions : e EOF { return $1; } ;
e : e '+' e { $$ = $1 + $3; }
  | NUMBER  { $$ = Number(yytext); }
  ;
%%
const greeting = 'hello';
