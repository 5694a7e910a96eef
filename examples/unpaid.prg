/* Unpaid orders with the customer's city and terms, and what is owed.
   Opens two tables of the current directory, relates them, filters,
   limits to a range and totals. Run where orders.dbf and customers.dbf
   and their indexes are (examples/orders.sh makes them):
       veldadb run unpaid.prg */
LOCAL(owed, total);

USE('customers', 'CUST', 'custname');      /* area 1, by UPPER(CUSTOMER) */
SELECT(0);                                  /* the next free area */
USE('orders', 'ORD', 'bycust');            /* orders by customer */
SETRELATION('UPPER(CUSTOMER)', CUST);      /* each order finds its customer */
SETFILTER('.NOT. PAID');

PRINTLN('Unpaid orders');
PRINTLN(REPLICATE('-', 66));
total := 0;
TOP();
WHILE (!EOF()) {
   owed := QTY * PRICE;
   PRINTLN(STR(ORDERNO, 6), CUSTOMER, CUST->CITY, STR(CUST->TERMS, 3), 'days', STR(owed, 9, 2));
   total := total + owed;
   SKIP(1)
};
PRINTLN(REPLICATE('-', 66));
PRINTLN('Unpaid orders:', LTRIM(STR(COUNT(ORD))), 'of', LTRIM(STR(RECCOUNT())),
        '  quantity:', LTRIM(STR(SUM(QTY))));

/* The same filter within a range of the controlling index. */
SETRANGE('SMITH', 'SMITH');
PRINTLN('Smith & Sons:', LTRIM(STR(COUNT(ORD))), 'unpaid, quantity', LTRIM(STR(SUM(QTY))));
SETRANGE('', '');

"Total owed: " + LTRIM(STR(total, 12, 2))
