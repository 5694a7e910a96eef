/* A small report in the engine's own language: functions, locals, loops.
   Run with: veldadb run examples/report.prg 8 */
FUNCTION fib(n) IF (n < 2) n ELSE fib(n - 1) + fib(n - 2);
FUNCTION rule(w) REPLICATE("-", w);

LOCAL(i, total, count);
count := IIF(ARGC() > 0, VAL(ARGV(1)), 10);
PRINTLN("Fibonacci numbers up to", LTRIM(STR(count)));
PRINTLN(rule(30));
total := 0;
FOR (i := 1; i <= count; i := i + 1) {
   PRINTLN(STR(i, 3), ":", STR(fib(i), 8));
   total += fib(i)
};
PRINTLN(rule(30));
"Sum: " + LTRIM(STR(total, 12))
